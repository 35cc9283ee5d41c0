// End-to-end cases: each request text is compiled through the request entry with both
// emitters and at every optimisation level; DuckDB SQL runs in the embedded DuckDB and
// its rows are compared, and an expected error must arrive with its code.
//
// Add a case to kCases: the text, the language, and either the expected rows (each row
// its values in column order) or the expected error code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/compile_request.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/trees/optimization/levels.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/format_settings.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"
#include "support/sql_guard.hpp"

namespace pycompat {
// Rows that differ are printed as values, not as bytes.
void PrintTo(const Value& value, std::ostream* os) { *os << value.repr(); }
}  // namespace pycompat

namespace lumora::e2e {
namespace {

using pycompat::Value;

// An exact decimal as DuckDB gives it back.
Value dec(const char* text) { return Value(pycompat::Decimal::parse(text)); }
using shared::LanguageEnum;
using shared::SqlEmitter;

struct Case {
  const char* name;
  const char* query;
  LanguageEnum language;
  std::vector<std::vector<Value>> rows;  // expected rows, when no error is expected
  std::optional<std::string> error;      // expected error code
  // The request's reference (BIND_SQL written in the query text is refused under
  // "default" and "jdbc").
  const char* reference = "default";
  // The one emitter whose road is built for the case (both when none).
  std::optional<SqlEmitter> emitter_only = std::nullopt;
};

// A delimiter written as a chain of `n` text literals '|' joined by `||`.
std::string bar_chain(int n) {
  std::string out = "'|'";
  for (int i = 1; i < n; ++i) out += " || '|'";
  return out;
}
// The query texts of the long delimiter chains below, kept alive for the table.
const std::string kChainInTransform =
    "SELECT ZIP(ARRAY[1, 1] AS g, ARRAY[2, 1] AS ord, ARRAY['b', 'a'] AS s)"
    ".TRANSFORM(SELECT STRING_AGG(s, " +
    bar_chain(200) +
    " ORDER BY ord) GROUP BY g)"
    ".UNWRAP_ONE() AS r";
const std::string kChainInTransformShort =
    "SELECT ZIP(ARRAY[1, 1] AS g, ARRAY[2, 1] AS ord, ARRAY['b', 'a'] AS s)"
    ".TRANSFORM(SELECT STRING_AGG(s, " +
    bar_chain(20) +
    " ORDER BY ord) GROUP BY g)"
    ".UNWRAP_ONE() AS r";
const std::string kChainOutside = "WITH K := INPUT(VARCHAR) SELECT STRING_AGG(K, " +
                                  bar_chain(1000) +
                                  " ORDER BY K) AS r FOR K := BIND_VALUES(ARRAY('b', 'a'))";
const std::string kChainSharedGrouping =
    "WITH T := ZIP(ARRAY[1, 1] AS g, ARRAY[2, 1] AS ord, ARRAY['b', 'a'] AS s)"
    ".TRANSFORM(SELECT STRING_AGG(s, " +
    bar_chain(300) +
    " ORDER BY ord) GROUP BY g AS j, "
    "COUNT(s) GROUP BY g AS n) SELECT T[j][1] AS j, T[n][1] AS n";
const std::string kChainWindow =
    "WITH K := INPUT(VARCHAR), S := STRING_AGG(K, " + bar_chain(300) +
    ") OVER (ORDER BY K) SELECT K, S FOR K := BIND_VALUES(ARRAY('b', 'a')) ORDER BY K";
// A constant delimiter that is no chain of text literals alone (a cast between the bars), long
// enough to nest past the bound that computes deep chains as columns.
std::string cast_bar_chain(int n) {
  std::string out = "'|'";
  for (int i = 1; i < n; ++i) out += " || 1::VARCHAR || '|'";
  return out;
}
const std::string kCastChainOutside = "WITH K := INPUT(VARCHAR) SELECT STRING_AGG(K, " +
                                      cast_bar_chain(150) +
                                      " ORDER BY K) AS r FOR K := BIND_VALUES(ARRAY('b', 'a'))";
const std::string kCastChainWindow =
    "WITH K := INPUT(VARCHAR), S := STRING_AGG(K, " + cast_bar_chain(150) +
    ") OVER (ORDER BY K) SELECT K, S FOR K := BIND_VALUES(ARRAY('b', 'a')) ORDER BY K";
// A chain of `n` macros, each the previous one called with a formula of its own input:
// Bi := M(i-1)(A + i), Mi := MACRO(Bi USING A); X := Mn(7) is (7 + 1 + ... + n) * 10 + 1.
std::string macro_chain(int n) {
  std::string out = "WITH A := 1, B0 := A * 10 + 1, M0 := MACRO(B0 USING A)";
  for (int i = 1; i <= n; ++i) {
    const std::string b = std::to_string(i), m = std::to_string(i - 1);
    out += ", B" + b + " := M" + m + "(A + " + b + "), M" + b + " := MACRO(B" + b + " USING A)";
  }
  return out + ", X := M" + std::to_string(n) + "(7) SELECT X";
}
const std::string kMacroChain = macro_chain(24);  // M0 to M24
// GREATEST(...GREATEST(GREATEST(A, 0), 1)..., n - 1), and the clamp LEAST(GREATEST(x, 0), 100)
// applied `n` times, each link nested in the next.
std::string greatest_chain(int n) {
  std::string out = "A";
  for (int i = 0; i < n; ++i) out = "GREATEST(" + out + ", " + std::to_string(i) + ")";
  return out;
}
std::string clamp_chain(int n) {
  std::string out = "A";
  for (int i = 0; i < n; ++i) out = "LEAST(GREATEST(" + out + ", 0), 100)";
  return out;
}
const std::string kNestedMinMaxChains =
    "WITH A := INPUT(BIGINT) SELECT A, " + greatest_chain(16) + " AS g, " + clamp_chain(8) +
    " AS c FOR A := BIND_VALUES(ARRAY(-5, 3, 40, 200, CAST(NULL AS BIGINT))) ORDER BY A NULLS "
    "LAST";
// A macro whose base is a difference of `n` terms, applied to a call of itself over a bound
// input: each term reads the copy of B0 under the inner call's value.
std::string macro_of_its_own_call(int n) {
  std::string body = "B0";
  for (int i = 1; i < n; ++i) body += " - B0";
  return "WITH A := INPUT(BIGINT), B0 := A * 10 + 1, M0 := MACRO(" + body +
         " USING A), X := M0(M0(A)) SELECT A, X FOR A := BIND_VALUES(ARRAY(1, 2)) ORDER BY A";
}
const std::string kMacroOfItsOwnCall = macro_of_its_own_call(100);
// A computed column of a listing is written once per row: a 20,000-character literal over the
// rows of the test listing would be 31 MB of SQL.
// A walk whose body writes a text literal holding "STEP" and "PREV" in double quotes beside a
// constant nested past the inlining bound (`+ - + - ... + 1`, 260 signs: 1). Both are
// computed in the body's first CTE, over a SELECT without FROM; the body's select lists were
// cut at the next FROM of the text, so the column kept for the constant was not found and
// the recursive member read it by name.
const std::string kRecurseWalkWithQuotedText = [] {
  std::string signs;
  for (int i = 0; i < 130; ++i) signs += "+ - ";
  return "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth), P := INPUT(BIGINT), "
         "C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS node, "
         "'say \"STEP\" or \"PREV\"' AS lit, PREV[depth] " +
         signs +
         "+ 1 AS depth WHILE PREV[depth] < 3 VIA id BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, R "
         "FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2)))";
}();
const std::string kListingOfALongLiteral =
    "SHOW TESTS (COLUMNS (NAME, ARRAY['" + std::string(20000, 'a') + "'] AS z))";
const std::string kChainOverColumn = "WITH K := INPUT(VARCHAR) SELECT STRING_AGG(K, K || " +
                                     bar_chain(300) +
                                     ") AS r FOR K := BIND_VALUES(ARRAY('b', 'a'))";

// The table is kept as written: its rows are aligned by hand.
// clang-format off
// A walk over the edges 1 -> 2 (W 10), 2 -> 3 (W 20), 3 -> 1 (W 30) from the keys 1 and 3, its
// WHILE condition `PREV[depth] < bound`; `step` and `prev` are the way the body writes the rows
// STEP and PREV before their fields.
std::string recurse_walk(const std::string& bound, const std::string& step = "STEP",
                         const std::string& prev = "PREV") {
  return "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth), P := INPUT(BIGINT), "
         "C := INPUT(BIGINT), W := INPUT(BIGINT), R := S.RECURSE(SELECT " +
         step + "[C] AS node, " + prev + "[depth] + " + step + "[W] AS depth WHILE " + prev +
         "[depth] < " + bound +
         " VIA id BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1, 3)), "
         "NESTED(P, C, W) := BIND_VALUES(ARRAY(ROW(1, 2, 10), ROW(2, 3, 20), ROW(3, 1, 30))) "
         "ORDER BY K";
}
// The rows are those of STEP[field] however the body writes the row before the field.
const std::string kRecurseStepCommentInBrackets = recurse_walk("25", "( STEP /* the edge */ )");
const std::string kRecurseStepCommentBeforeField = recurse_walk("25", "STEP /* ] */ ");
const std::string kRecurseStepLineCommentBeforeField = recurse_walk("25", "step -- ]\n");
const std::string kRecurseStepQuoted =
    recurse_walk("25", "( /* a */ ( \"Step\" ) )", "(PREV /* b */)");
// 25 times `n` - 1 factors 1: a product that nests `n` - 1 levels deep and is 25.
std::string product_of_ones(int n) {
  std::string out = "25";
  for (int i = 1; i < n; ++i) out += " * 1";
  return out;
}
const std::string kRecurseWhileAtBound = recurse_walk(product_of_ones(128));
const std::string kRecurseWhileTwiceBound = recurse_walk(product_of_ones(400));
// The rows of recurse_walk with the bound 25.
const std::vector<std::vector<Value>> kRecurseWalkRows = {
    {Value(1),
     Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"node", Value()},
                               {"depth", Value(0)}}),
                  Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"node", Value(2)},
                               {"depth", Value(10)}}),
                  Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)}, {"node", Value(3)},
                               {"depth", Value(30)}})})},
    {Value(3),
     Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"node", Value()},
                               {"depth", Value(0)}}),
                  Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"node", Value(1)},
                               {"depth", Value(30)}})})}};

// One row of a walk: its level, no cycle, then the body's fields as (name, value) pairs.
Value walk_row(int level, const std::vector<std::pair<const char*, Value>>& fields) {
  Value row = Value::dict({{"level", Value(level)}, {"is_cycle", Value(false)}});
  for (const auto& [name, value] : fields) row.as_dict().set(Value(name), value);
  return row;
}

// A walk over the one edge 1 -> 2 from the key 1 whose step writes the field `lit` as the
// chain `bar_chain(n)`, and the same chain selected alone.
std::string recurse_bar_chain(int n) {
  return "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth), P := INPUT(BIGINT), "
         "C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS node, " +
         bar_chain(n) +
         " AS lit, PREV[depth] + 1 AS depth WHILE PREV[depth] < 3 VIA id BIND TO P FOLLOW C "
         "MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), "
         "NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2)))";
}
std::vector<std::vector<Value>> recurse_bar_chain_rows(int n) {
  return {{Value(1),
           Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)},
                                     {"node", Value()}, {"lit", Value()}, {"depth", Value(0)}}),
                        Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)},
                                     {"node", Value(2)}, {"lit", Value(std::string(n, '|'))},
                                     {"depth", Value(1)}})})}};
}
// 320 links stay within one step of the walk on both roads; 500 do not (DuckDB reads no
// more than about 550 links of `||` in one expression).
const std::string kRecurseBarChainUnder = recurse_bar_chain(321);
const std::string kRecurseBarChainOver = recurse_bar_chain(501);
const std::string kSelectBarChainUnder = "SELECT " + bar_chain(321) + " AS lit";
const std::string kSelectBarChainOver = "SELECT " + bar_chain(501) + " AS lit";

const Case kCases[] = {
    {"syntax error", "SELEC 1 AS one", LanguageEnum::DUCKDB, {}, "SYNTAX-ERROR"},
    {"stray semicolon", ";", LanguageEnum::TRINO, {}, "SYNTAX-ERROR"},
    {"unwrapped script",
     "SELECT 1 AS a; DROP FEATURE x;",
     LanguageEnum::DUCKDB,
     {},
     "MULTISTATEMENT-QUERY-NOT-WRAPPED"},
    {"unwrapped drops",
     "DROP FEATURE x; DROP FEATURE y;",
     LanguageEnum::BIGQUERY,
     {},
     "MULTISTATEMENT-QUERY-NOT-WRAPPED"},
    // Statement handlers: SELECT, DESCRIBE.
    {"describe unknown feature",
     "DESCRIBE NOPE",
     LanguageEnum::DUCKDB,
     {},
     "REGISTRY-FEATURE-NOT-FOUND"},
    {"select constants",
     "SELECT 1 AS one, 'hello' AS greeting",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("hello")}},
     {}},
    {"select order limit offset",
     "SELECT 1 AS a, 2 AS b ORDER BY a DESC LIMIT 1 OFFSET 0",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2)}},
     {}},
    {"select where",
     "WITH X := 3, Y := 0 SELECT X WHERE X > 1",
     LanguageEnum::DUCKDB,
     {{Value(3)}},
     {}},
    {"select where keeps no row", "WITH X := 3 SELECT X WHERE X > 5", LanguageEnum::DUCKDB, {}, {}},
    // A literal written as the WHERE condition or an ORDER BY key is a value the selection
    // reads, as the same literal named in WITH is.
    {"literal where true keeps every row",
     "WITH K := INPUT(BIGINT) SELECT K FOR K := BIND_VALUES(ARRAY(1, 2)) WHERE TRUE ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1)}, {Value(2)}},
     {}},
    {"literal where false keeps no row",
     "WITH K := INPUT(BIGINT) SELECT K FOR K := BIND_VALUES(ARRAY(1, 2)) WHERE FALSE",
     LanguageEnum::DUCKDB,
     {},
     {}},
    {"literal where null keeps no row", "SELECT 1 AS X WHERE NULL", LanguageEnum::DUCKDB, {}, {}},
    {"literal order by key beside a feature",
     "WITH K := INPUT(BIGINT) SELECT K FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY TRUE, K DESC",
     LanguageEnum::DUCKDB,
     {{Value(2)}, {Value(1)}},
     {}},
    {"literal where in the query of a transform",
     "SELECT ARRAY[ROW(1 AS a), ROW(2 AS a)].TRANSFORM(SELECT a WHERE TRUE) AS t, "
     "ARRAY[ROW(1 AS a)].TRANSFORM(SELECT a WHERE FALSE) AS f",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"a", Value(1)}}), Value::dict({{"a", Value(2)}})}),
       Value::list({})}},
     {}},
    {"select formula filtered and ordered",
     "WITH X := 3 SELECT X, X * 2 AS Y WHERE X > 1 ORDER BY X DESC LIMIT 2",
     LanguageEnum::DUCKDB,
     {{Value(3), Value(6)}},
     {}},
    {"select same name twice",
     "WITH X := 1 SELECT X, x",
     LanguageEnum::DUCKDB,
     {},
     "DUPLICATE-FEATURE-IN-OUTPUT"},
    {"select unbound input",
     "WITH K := INPUT(BIGINT) SELECT K",
     LanguageEnum::DUCKDB,
     {},
     "NOT-VALID-FOR-EVALUATION"},
    {"explain unknown field",
     "EXPLAIN (FIELDS (foo)) SELECT 1 AS a",
     LanguageEnum::DUCKDB,
     {},
     "QUERY-TOOL-FIELDS-UNKNOWN"},
    // A failed EXPLAIN answers with its error, narrowed to the FIELDS asked for.
    {"explain failure narrowed to its error",
     "EXPLAIN (FIELDS (error)) SELECT 1 AS a; DROP FEATURE x; DROP FEATURE y;",
     LanguageEnum::DUCKDB,
     {{Value("{\"error\": {\"code\": \"MULTISTATEMENT-QUERY-NOT-WRAPPED\", \"message\": "
             "\"Multi-statement scripts must start with START TRANSACTION, end with COMMIT, and "
             "every statement must be terminated with a semicolon.\"}}")}},
     {}},
    // EXPLAIN types a VARIANT through its base; a chain of bases that comes back to the
    // VARIANT is answered with the error compiling it gives.
    {"explain of a variant that is its own base",
     "EXPLAIN (FIELDS (error)) WITH A := 1, B := VARIANT(B REPLACING A WITH 5) SELECT B",
     LanguageEnum::DUCKDB,
     {{Value("{\"error\": {\"code\": \"FEATURE-SELF-REFERENCE\", \"message\": \"A feature "
             "cannot reference itself when defining feature B: the VARIANT reads itself through "
             "its base.\", \"location\": [{\"line\": 1, \"column\": 43}]}}")}},
     {}},
    {"explain of two variants each the other's base",
     "EXPLAIN (FIELDS (error)) WITH A := 1, C := VARIANT(B REPLACING A WITH 5), "
     "B := VARIANT(C REPLACING A WITH 6) SELECT B",
     LanguageEnum::DUCKDB,
     {{Value("{\"error\": {\"code\": \"FEATURE-SELF-REFERENCE\", \"message\": \"A feature "
             "cannot reference itself when defining feature B: the VARIANT reads itself through "
             "its base.\", \"location\": [{\"line\": 1, \"column\": 79}]}}")}},
     {}},
    // A VARIANT the request wrote is named even where a MACRO has its base and inputs: the
    // MACRO was named for it, at the MACRO's place.
    {"explain of variants in a cycle beside a macro of the same base and inputs",
     "EXPLAIN (FIELDS (error)) WITH A := 1, C := VARIANT(B REPLACING A WITH 5), "
     "B := VARIANT(C REPLACING A WITH 6), F := MACRO(C USING A) SELECT B",
     LanguageEnum::DUCKDB,
     {{Value("{\"error\": {\"code\": \"FEATURE-SELF-REFERENCE\", \"message\": \"A feature "
             "cannot reference itself when defining feature B: the VARIANT reads itself through "
             "its base.\", \"location\": [{\"line\": 1, \"column\": 79}]}}")}},
     {}},
    // A VARIANT whose base is a formula of the VARIANT itself, and a macro whose base reads
    // its own call: typing the base met the VARIANT or the call again without end, until the
    // stack overflowed.
    {"explain of a variant whose base formula reads it",
     "EXPLAIN (FIELDS (error)) WITH A := 1, R := 5, B := VARIANT(B * 2 REPLACING A WITH R) "
     "SELECT B",
     LanguageEnum::DUCKDB,
     {{Value("{\"error\": {\"code\": \"FEATURE-SELF-REFERENCE\", \"message\": \"A feature "
             "cannot reference itself when defining feature B: the VARIANT is read again below "
             "itself.\", \"location\": [{\"line\": 1, \"column\": 51}]}}")}},
     {}},
    // The MACRO is named at its definition, where the message named the VARIANT its call
    // was expanded to.
    {"explain of a macro whose base reads its call",
     "EXPLAIN (FIELDS (error)) WITH A := 1, B := F(A) * 3, F := MACRO(B USING A) SELECT B",
     LanguageEnum::DUCKDB,
     {{Value("{\"error\": {\"code\": \"FEATURE-SELF-REFERENCE\", \"message\": \"A feature "
             "cannot reference itself when defining MACRO 'F': the MACRO calls itself, in its "
             "formula or through the features and MACROs it reads.\", \"location\": [{\"line\": "
             "1, \"column\": 58}]}}")}},
     {}},
    {"explain of two macros calling each other",
     "EXPLAIN (FIELDS (error)) WITH X := 1, F := MACRO(G(X) + 1 USING X), G := MACRO(F(X) * 2 "
     "USING X) SELECT F(3) AS R",
     LanguageEnum::DUCKDB,
     {{Value("{\"error\": {\"code\": \"FEATURE-SELF-REFERENCE\", \"message\": \"A feature "
             "cannot reference itself when defining MACRO 'G': the MACRO calls itself, in its "
             "formula or through the features and MACROs it reads.\", \"location\": [{\"line\": "
             "1, \"column\": 73}]}}")}},
     {}},
    // FOR-bound inputs: the bound values become the table the inputs read.
    {"select where order limit offset",
     "WITH K := INPUT(BIGINT), D := K * 2 SELECT K, D FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4)) "
     "WHERE D > 2 ORDER BY K DESC LIMIT 2 OFFSET 1",
     LanguageEnum::DUCKDB,
     {{Value(3), Value(6)}, {Value(2), Value(4)}},
     {}},
    {"select scalar binding",
     "WITH K := INPUT(BIGINT) SELECT K FOR K := BIND_VALUE(41)",
     LanguageEnum::DUCKDB,
     {{Value(41)}},
     {}},
    // A bound input that only the WHERE or ORDER BY reads.
    {"bound input filters and orders without being selected",
     "WITH K := INPUT(BIGINT), X := K + 100 SELECT X FOR K := BIND_VALUES(ARRAY(3, 1, 2)) "
     "WHERE K > 1 ORDER BY K DESC",
     LanguageEnum::DUCKDB,
     {{Value(103)}, {Value(102)}},
     {}},
    {"two scalar bindings",
     "WITH K := INPUT(BIGINT), J := INPUT(BIGINT) SELECT K, J FOR K := BIND_VALUE(1), "
     "J := BIND_VALUE(2)",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2)}},
     {}},
    {"aggregate over bound inputs",
     "WITH K := INPUT(BIGINT), S := SUM(K * 2) SELECT S FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4))",
     LanguageEnum::DUCKDB,
     {{Value(20)}},
     {}},
    // Two table bindings are read through one batch source, each compiled on its own.
    {"for cross of two bindings",
     "WITH A := INPUT(BIGINT), B := INPUT(VARCHAR) SELECT A, B "
     "FOR CROSS A := BIND_VALUES(ARRAY(1, 2)), B := BIND_VALUES(ARRAY('x', 'y')) ORDER BY A, B",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("x")},
      {Value(1), Value("y")},
      {Value(2), Value("x")},
      {Value(2), Value("y")}},
     {}},
    {"a batch of bindings compiles for trino",
     "WITH A := INPUT(BIGINT), B := INPUT(VARCHAR), C := INPUT(BIGINT) SELECT A, B, C "
     "FOR CROSS (A, B) := BIND_VALUES(ARRAY(ROW(1, 'x'), ROW(2, 'y'))), C := BIND_VALUE(5)",
     LanguageEnum::TRINO,
     {},
     {}},
    {"scalar binding beside a table binding",
     "WITH A := INPUT(BIGINT), B := INPUT(BIGINT) SELECT A + B AS C "
     "FOR A := BIND_VALUES(ARRAY(1, 2)), B := BIND_VALUE(10) ORDER BY C DESC",
     LanguageEnum::DUCKDB,
     {{Value(12)}, {Value(11)}},
     {}},
    {"bind sql of several features",
     "WITH A := INPUT(BIGINT), B := INPUT(VARCHAR) SELECT B, A * 10 AS T "
     "FOR (A, B) := BIND_SQL(SELECT 1 AS A, 'one' AS B UNION ALL SELECT 2, 'two') "
     "WHERE A > 1",
     LanguageEnum::DUCKDB,
     {{Value("two"), Value(20)}},
     {},
     "api"},
    {"bound intermediary must be an input",
     "WITH A := INPUT(BIGINT), K := A + 1 SELECT K FOR K := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {},
     "BOUND-FEATURE-NOT-INPUT"},
    // Rows: the constructor names its fields in lower case on both emitters.
    {"row selected and compared",
     "WITH R := ROW(1 AS Id, 'x' AS b) SELECT R, R = ROW(1 AS id, 'x' AS B) AS same",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"id", Value(1)}, {"b", Value("x")}}), Value(true)}},
     {}},
    // Pattern matching, encodings and date formats over bound values.
    {"negated quantified like over bound values",
     "WITH S := INPUT(VARCHAR) SELECT S, S NOT LIKE ANY ('a%', '%z') AS miss "
     "FOR S := BIND_VALUES(ARRAY('abc', 'xyz', 'mid')) ORDER BY S",
     LanguageEnum::DUCKDB,
     {{Value("abc"), Value(false)}, {Value("mid"), Value(true)}, {Value("xyz"), Value(false)}},
     {}},
    {"ilike with an escape character",
     "SELECT 'A_B' ILIKE 'a!_b' ESCAPE '!' AS m",
     LanguageEnum::DUCKDB,
     {{Value(true)}},
     {}},
    {"regex replace of every match",
     "WITH S := INPUT(VARCHAR) SELECT REGEX_REPLACE_ALL(S, '[0-9]', '#') AS r "
     "FOR S := BIND_VALUES(ARRAY('a1b22'))",
     LanguageEnum::DUCKDB,
     {{Value("a#b##")}},
     {}},
    {"regex replace of the first match is refused for trino",
     "SELECT REGEX_REPLACE_FIRST('a1b2', '[0-9]', '#') AS r",
     LanguageEnum::TRINO,
     {},
     "FUNCTION-NOT-AVAILABLE_2"},
    {"regex split is refused for bigquery",
     "SELECT REGEX_SPLIT('a,b', ',') AS p",
     LanguageEnum::BIGQUERY,
     {},
     "FUNCTION-NOT-AVAILABLE_2"},
    {"base64 round trip of non-ascii text",
     "SELECT BASE64_DECODE(BASE64_ENCODE('h\xC3\xA9llo')) AS r",
     LanguageEnum::DUCKDB,
     {{Value("h\xC3\xA9llo")}},
     {}},
    {"date parsed and formatted",
     "SELECT DATE_FORMAT(DATE_PARSE('15/03/2024', '%d/%m/%Y'), '%Y-%m-%d') AS d",
     LanguageEnum::DUCKDB,
     {{Value("2024-03-15")}},
     {}},
    // A SPLIT delimiter that is no literal: NULL gives NULL, with a limit or without (DuckDB's
    // split kept the whole string), and a bound delimiter of several characters cuts off the
    // last element's remainder, which DuckDB joins again only with a constant separator.
    {"split by a null delimiter",
     "SELECT SPLIT('a,b', NULL(VARCHAR)) AS p, SPLIT('a,b', NULL(VARCHAR), 2) AS q",
     LanguageEnum::DUCKDB,
     {{Value(), Value()}},
     {}},
    // DuckDB joins a list only with a constant separator: an ARRAY_JOIN delimiter computed
    // from constants (NULL(VARCHAR), a cast) had reached the join as a column and been
    // refused; a NULL delimiter gives the empty string, as the join's COALESCE does elsewhere.
    {"array join by a null or computed delimiter",
     "SELECT ARRAY_JOIN(ARRAY['a', 'b'], NULL(VARCHAR)) AS n, "
     "ARRAY_JOIN(ARRAY['a', NULL(VARCHAR), 'c'], CAST('--' AS VARCHAR)) AS c, "
     "ARRAY_JOIN(ARRAY['a', NULL(VARCHAR), 'c'], CAST('--' AS VARCHAR), 'e') AS r",
     LanguageEnum::DUCKDB,
     {{Value(""), Value("a--c"), Value("a--e--c")}},
     {}},
    {"split by a bound delimiter with a limit",
     "WITH D := INPUT(VARCHAR) SELECT D, SPLIT('a;b;c', D) AS p, SPLIT('a;b;c', D, 2) AS q, "
     "SPLIT('a;b;c', D, 1) AS r FOR D := BIND_VALUES(ARRAY(';', 'b;', '::')) ORDER BY D",
     LanguageEnum::DUCKDB,
     {{Value("::"), Value::list({Value("a;b;c")}), Value::list({Value("a;b;c")}),
       Value::list({Value("a;b;c")})},
      {Value(";"), Value::list({Value("a"), Value("b"), Value("c")}),
       Value::list({Value("a"), Value("b;c")}), Value::list({Value("a;b;c")})},
      {Value("b;"), Value::list({Value("a;"), Value("c")}), Value::list({Value("a;"), Value("c")}),
       Value::list({Value("a;b;c")})}},
     {}},
    // A delimiter and a limit both held: DuckDB refused the one-row subquery that read them.
    {"split by a bound delimiter and a bound limit",
     "WITH D := INPUT(VARCHAR), L := INPUT(BIGINT) SELECT D, SPLIT('a::b::c', D, L) AS s FOR "
     "(D, L) := BIND_VALUES(ARRAY(ROW('::' AS d, 2 AS l), ROW(':' AS d, 3 AS l))) ORDER BY D",
     LanguageEnum::DUCKDB,
     {{Value(":"), Value::list({Value("a"), Value(""), Value("b::c")})},
      {Value("::"), Value::list({Value("a"), Value("b::c")})}},
     {}},
    // DuckDB binds no subquery inside a lambda: SPLIT with a limit and ARRAY_HISTOGRAM read
    // by ZIP, whose lambda takes their values, had one-row subqueries on the template road.
    {"split with a limit and a histogram zipped",
     "WITH L := INPUT(BIGINT), A := ARRAY[L, 1, 1] SELECT L, ZIP(SPLIT('a;b;a', ';', L) AS p) AS "
     "z, ZIP(ARRAY_HISTOGRAM(A) AS h) AS y FOR L := BIND_VALUES(ARRAY(2, 3)) ORDER BY L",
     LanguageEnum::DUCKDB,
     {{Value(2), Value::list({Value::dict({{"p", Value("a")}}), Value::dict({{"p", Value("b;a")}})}),
       Value::list({Value::dict({{"h_value", Value(1)}, {"h_count", Value(2)}}),
                    Value::dict({{"h_value", Value(2)}, {"h_count", Value(1)}})})},
      {Value(3),
       Value::list({Value::dict({{"p", Value("a")}}), Value::dict({{"p", Value("b")}}),
                    Value::dict({{"p", Value("a")}})}),
       Value::list({Value::dict({{"h_value", Value(1)}, {"h_count", Value(2)}}),
                    Value::dict({{"h_value", Value(3)}, {"h_count", Value(1)}})})}},
     {}},
    // ARRAY_DISTINCT, ARRAY_UNION and ARRAY_EXCEPT over arrays of rows or of arrays, read by
    // ZIP, whose lambda takes their values: DuckDB binds no subquery there. Each keeps one
    // NULL entry as a set does (ARRAY_EXCEPT removes it when array2 holds one), an array left
    // without elements stays empty and a NULL array stays NULL.
    {"set operations of rows and of arrays zipped",
     "WITH L := INPUT(BIGINT), N := NULL::ROW<a BIGINT>, A := ARRAY[ROW(L AS a), N, ROW(1 AS a), "
     "N, ROW(L AS a)], B := ARRAY[ROW(1 AS a)], C := ARRAY[ROW(L AS a), N], G := ARRAY[ARRAY[L], "
     "NULL::ARRAY(BIGINT), ARRAY[L]], H := ARRAY[ARRAY[1], NULL::ARRAY(BIGINT)] SELECT "
     "ZIP(ARRAY_DISTINCT(A) AS d) AS z, ZIP(ARRAY_UNION(A, B) AS u) AS y, ZIP(ARRAY_EXCEPT(A, B) "
     "AS x) AS w, ZIP(ARRAY_EXCEPT(A, C) AS x) AS v, ARRAY_DISTINCT(ARRAY_REMOVE(B, ROW(1 AS a))) "
     "AS nothing, ARRAY_DISTINCT(CAST(NULL AS ARRAY<ROW<a BIGINT>>)) AS nd, "
     "ZIP(ARRAY_UNION(G, H) AS u) AS gu, ZIP(ARRAY_EXCEPT(G, H) AS x) AS gx "
     "FOR L := BIND_VALUES(ARRAY(2))",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"d_a", Value(1)}}), Value::dict({{"d_a", Value(2)}}),
                    Value::dict({{"d_a", Value()}})}),
       Value::list({Value::dict({{"u_a", Value(1)}}), Value::dict({{"u_a", Value(2)}}),
                    Value::dict({{"u_a", Value()}})}),
       Value::list({Value::dict({{"x_a", Value(2)}}), Value::dict({{"x_a", Value()}})}),
       Value::list({Value::dict({{"x_a", Value(1)}})}), Value::list({}), Value(),
       Value::list({Value::dict({{"u", Value::list({Value(1)})}}),
                    Value::dict({{"u", Value::list({Value(2)})}}), Value::dict({{"u", Value()}})}),
       Value::list({Value::dict({{"x", Value::list({Value(2)})}})})}},
     {}},
    // Keyset bindings: @BIND_KEYSET resolves to BIND_SQL over the keyset's query, its
    // :parameters filled from the ROW.
    {"select keyset binding",
     "WITH CUSTOMER := ENTITY(), C := INPUT(BIGINT#CUSTOMER), KS := KEYSET(CUSTOMER, 'SELECT * "
     "FROM (VALUES (1), (2)) AS t(C)') SELECT C FOR (C) := @BIND_KEYSET(KS) ORDER BY C",
     LanguageEnum::DUCKDB,
     {{Value(1)}, {Value(2)}},
     {}},
    {"keyset binding with a parameter",
     "WITH CUSTOMER := ENTITY(), C := INPUT(BIGINT#CUSTOMER), KS := KEYSET(CUSTOMER, 'SELECT C "
     "FROM (VALUES (1, ''EU''), (2, ''US''), (3, ''EU'')) AS t(C, r) WHERE r = :region') "
     "SELECT C FOR (C) := @BIND_KEYSET(KS, ROW('EU' AS Region)) ORDER BY C DESC",
     LanguageEnum::DUCKDB,
     {{Value(3)}, {Value(1)}},
     {}},
    {"keyset parameter from the bound feature",
     "WITH CUSTOMER := ENTITY(), C := INPUT(BIGINT#CUSTOMER), KS := KEYSET(CUSTOMER, 'SELECT C "
     "FROM (VALUES (1, 2)) AS t(C, r) WHERE r = :region') "
     "SELECT C FOR (C) := @BIND_KEYSET(KS, ROW(C + 1 AS region))",
     LanguageEnum::DUCKDB,
     {},
     "BIND-KEYSET-PARAM-NOT-CONSTANT"},
    // User-level rewrites: EVAL_CONST.
    {"eval const over an undefined constant",
     "SELECT EVAL_CONST(Y + 1 AS BIGINT) AS F",
     LanguageEnum::DUCKDB,
     {},
     "EVAL-CONST-UNRESOLVABLE-DEPENDENCIES"},
    {"eval const without constants",
     "SELECT EVAL_CONST(1 + 2 AS BIGINT) AS F",
     LanguageEnum::DUCKDB,
     {{Value(3)}},
     {}},
    // Inline data of BIND_COLUMNS.
    {"select inline csv binding",
     "WITH K := INPUT(BIGINT), N := INPUT(VARCHAR) SELECT K, N "
     "FOR (K, N) := BIND_COLUMNS(ID, NAME FROM CSV(id,name\n1,a\n2,b)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("a")}, {Value(2), Value("b")}},
     {}},
    {"select inline json binding",
     "WITH K := INPUT(BIGINT), N := INPUT(VARCHAR) SELECT K, N "
     "FOR (K, N) := BIND_COLUMNS(ID, NAME FROM JSON([{\"id\": 1, \"name\": \"a\"}])) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("a")}},
     {}},
    {"select inline csv binding for trino",
     "WITH K := INPUT(BIGINT), N := INPUT(VARCHAR) SELECT K, N "
     "FOR (K, N) := BIND_COLUMNS(ID, NAME FROM CSV(id,name\n1,a)) ORDER BY K",
     LanguageEnum::TRINO,
     {},
     {}},
    {"select inline json binding for bigquery",
     "WITH K := INPUT(BIGINT), N := INPUT(VARCHAR) SELECT K, N "
     "FOR (K, N) := BIND_COLUMNS(ID, NAME FROM JSON([{\"id\": 1, \"name\": \"a\"}]))",
     LanguageEnum::BIGQUERY,
     {},
     {}},
    {"inline csv binding without data rows",
     "WITH K := INPUT(BIGINT) SELECT K FOR K := BIND_COLUMNS(ID FROM CSV(id))",
     LanguageEnum::DUCKDB,
     {},
     "EXTERNAL-COLUMNS-INLINE-NO-DATA"},
    // Column-mapped sources: BIND_COLUMNS over inline data, each column read with the type
    // of the input bound to it; a JSON object without a key gives NULL there.
    {"bind columns from tsv",
     "WITH ID := INPUT(BIGINT), NAME := INPUT(VARCHAR) SELECT ID, NAME "
     "FOR (ID, NAME) := BIND_COLUMNS(id, name FROM TSV(id\tname\n2\tbob\n1\tann)) ORDER BY ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("ann")}, {Value(2), Value("bob")}},
     {}},
    {"bind columns from json with a missing key",
     "WITH ID := INPUT(BIGINT), NAME := INPUT(VARCHAR) SELECT ID, NAME "
     "FOR (ID, NAME) := BIND_COLUMNS(id, name FROM JSON([{\"id\": 2}, {\"id\": 1, \"name\": "
     "\"ann\"}])) ORDER BY ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("ann")}, {Value(2), Value()}},
     {}},
    {"bind columns from csv on trino",
     "WITH ID := INPUT(BIGINT), NAME := INPUT(VARCHAR) SELECT ID, NAME "
     "FOR (ID, NAME) := BIND_COLUMNS(id, name FROM CSV(id,name\n1,ann))",
     LanguageEnum::TRINO,
     {},
     {}},
    // An empty cell is the empty text: kept as such in a text column, refused where the
    // column's type has no empty value (the cast would fail when the query runs), in CSV
    // and JSON alike.
    {"bind columns from csv with an empty text cell",
     "WITH ID := INPUT(BIGINT), NAME := INPUT(VARCHAR) SELECT ID, NAME, NAME IS NULL AS missing "
     "FOR (ID, NAME) := BIND_COLUMNS(id, name FROM CSV(id,name\n1,\n2,NULL)) ORDER BY ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(""), Value(false)}, {Value(2), Value(), Value(true)}},
     {}},
    {"bind columns from csv with an empty number cell",
     "WITH ID := INPUT(BIGINT), NAME := INPUT(VARCHAR) SELECT ID, NAME "
     "FOR (ID, NAME) := BIND_COLUMNS(id, name FROM CSV(id,name\n1,ann\n,bob))",
     LanguageEnum::DUCKDB,
     {},
     "EXTERNAL-COLUMNS-INLINE-EMPTY-VALUE"},
    {"bind columns from json with an empty date text",
     "WITH ID := INPUT(BIGINT), D := INPUT(DATE) SELECT ID, D "
     "FOR (ID, D) := BIND_COLUMNS(id, d FROM JSON([{\"id\": 1, \"d\": \"\"}]))",
     LanguageEnum::TRINO,
     {},
     "EXTERNAL-COLUMNS-INLINE-EMPTY-VALUE"},
    {"bind columns with a missing csv column",
     "WITH ID := INPUT(BIGINT), NAME := INPUT(VARCHAR) SELECT ID, NAME "
     "FOR (ID, NAME) := BIND_COLUMNS(id, name FROM CSV(id,nom\n1,ann))",
     LanguageEnum::DUCKDB,
     {},
     "EXTERNAL-COLUMNS-INLINE-MISSING-COLUMNS"},
    {"bind values of rows to several features",
     "WITH A := INPUT(BIGINT), B := INPUT(VARCHAR) SELECT B, A FOR (A, B) := "
     "BIND_VALUES(ARRAY(ROW(1, 'x'), ROW(2, 'y'), ROW(3, 'z'))) WHERE A <> 2 ORDER BY A DESC",
     LanguageEnum::DUCKDB,
     {{Value("z"), Value(3)}, {Value("x"), Value(1)}},
     {}},
    // One name in parentheses binds the first field of each row, as several names bind one
    // field each: the feature is no row to be packed.
    {"bind values of rows to one feature in parentheses",
     "WITH A := INPUT(BIGINT) SELECT A FOR (A) := BIND_VALUES(ARRAY(ROW(1), ROW(2))) ORDER BY A",
     LanguageEnum::DUCKDB,
     {{Value(1)}, {Value(2)}},
     {}},
    {"rows crossed with a scalar list",
     "WITH A := INPUT(BIGINT), B := INPUT(VARCHAR), C := INPUT(BIGINT) SELECT A, B, C "
     "FOR CROSS (A, B) := BIND_VALUES(ARRAY(ROW(1, 'x'), ROW(2, 'y'))), "
     "C := BIND_VALUES(ARRAY(5, 6)) ORDER BY A, C",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("x"), Value(5)},
      {Value(1), Value("x"), Value(6)},
      {Value(2), Value("y"), Value(5)},
      {Value(2), Value("y"), Value(6)}},
     {}},
    {"values and columns bindings in one batch",
     "WITH A := INPUT(BIGINT), B := INPUT(BIGINT) SELECT A, B "
     "FOR CROSS A := BIND_VALUES(ARRAY(1, 2)), B := BIND_COLUMNS(X FROM SQL(SELECT 7 AS X)) "
     "ORDER BY A",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(7)}, {Value(2), Value(7)}},
     {}},
    {"carry into every row",
     "SELECT CARRY(99 AS n INTO ARRAY[ROW(1 AS a), ROW(2 AS a)]) AS r",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"a", Value(1)}, {"n", Value(99)}}),
                    Value::dict({{"a", Value(2)}, {"n", Value(99)}})})}},
     {}},
    // A carried feature X added as the field x: DuckDB matches names without regard to
    // case, and a lambda over the rows named x gave each row itself as the field. The rows
    // are those of a hand-written list_transform(RS, r -> struct_insert(r, x := X)).
    {"carry of a feature named like the lambda's row",
     "WITH X := ROW(5 AS a), Y := 7, RS := ARRAY[ROW(1 AS a), ROW(2 AS a)] "
     "SELECT RS -> CARRY(X) AS r, RS -> CARRY(Y AS x) AS s",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"a", Value(1)}, {"x", Value::dict({{"a", Value(5)}})}}),
                    Value::dict({{"a", Value(2)}, {"x", Value::dict({{"a", Value(5)}})}})}),
       Value::list({Value::dict({{"a", Value(1)}, {"x", Value(7)}}),
                    Value::dict({{"a", Value(2)}, {"x", Value(7)}})})}},
     {}},
    {"rows looked up by key",
     "WITH A := ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS v), ROW(1 AS k, 'c' AS v)], "
     "I := INDEX_UNIQUE(A BY k), M := INDEX_MULTI(A BY k) "
     "SELECT ELEMENT_AT_KEY(I, 1) AS one, ELEMENTS_AT_KEY(M, 1) AS many, ELEMENT_AT_KEY(I, 5) AS "
     "missing",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"k", Value(1)}, {"v", Value("c")}}),
       Value::list({Value::dict({{"k", Value(1)}, {"v", Value("a")}}),
                    Value::dict({{"k", Value(1)}, {"v", Value("c")}})}),
       Value()}},
     {}},
    {"rows looked up by key in an alias of an alias of an index",
     "WITH A := ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS v)], I_IN := INDEX_UNIQUE(A BY "
     "k), I := I_IN, J := I SELECT ELEMENT_AT_KEY(J, 2) AS two",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"k", Value(2)}, {"v", Value("b")}})}},
     {}},
    // Inline sources under a formula, a filter, an ordering with a limit, and an aggregate.
    {"inline csv with formula filter order and limit",
     "WITH K := INPUT(BIGINT), G := INPUT(VARCHAR), D := K * 10 SELECT K, G, D "
     "FOR (K, G) := BIND_COLUMNS(k, g FROM CSV(k,g\n1,a\n2,b\n3,a\n4,b)) "
     "WHERE D > 10 ORDER BY K DESC LIMIT 2",
     LanguageEnum::DUCKDB,
     {{Value(4), Value("b"), Value(40)}, {Value(3), Value("a"), Value(30)}},
     {}},
    {"aggregate over inline json",
     "WITH K := INPUT(BIGINT), G := INPUT(VARCHAR), S := SUM(K * 10) SELECT S "
     "FOR (K, G) := BIND_COLUMNS(k, g FROM JSON([{\"k\": 1, \"g\": \"a\"}, "
     "{\"k\": 2, \"g\": \"b\"}]))",
     LanguageEnum::DUCKDB,
     {{Value(30)}},
     {}},
    // Inline data keeps its text as written: an apostrophe is data, not a literal.
    {"inline data with apostrophes",
     "WITH K := INPUT(BIGINT), N := INPUT(VARCHAR) SELECT K, N "
     "FOR (K, N) := BIND_COLUMNS(k, n FROM JSON([{\"k\": 1, \"n\": \"it's (x)\"}]))",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("it's (x)")}},
     {}},
    // SQL and column-mapped sources read whole: the source row joined on its condition (a
    // key without a match gives a NULL row), and a mapped column renamed by its alias.
    {"external sql row joined on its condition",
     "WITH K := INPUT(BIGINT), O := EXTERNAL_SQL('SELECT 1 AS id, 10 AS amount' ON 'SELF.id = %K' "
     "AS ROW(id BIGINT, amount BIGINT)) SELECT K, O FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"id", Value(1)}, {"amount", Value(10)}})}, {Value(2), Value()}},
     {}},
    {"external columns row from sql with a quoted text",
     "WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO ID, name AS label VARCHAR "
     "FROM SQL(SELECT 2 AS id, 'it''s' AS name)) SELECT ID, S FOR ID := BIND_VALUE(2)",
     LanguageEnum::DUCKDB,
     {{Value(2), Value::dict({{"id", Value(2)}, {"label", Value("it's")}})}},
     {}},
    // Source rows read field by field (a keyset binding over an active source: the
    // source's own query drives the keys).
    {"inline columns from csv bound to an input",
     "WITH ID := INPUT(BIGINT), S := INLINE_COLUMNS(id BIGINT BIND TO ID, name VARCHAR "
     "FROM CSV(id,name\n1,ann\n2,bob)), N := S[name] SELECT ID, N FOR ID := BIND_VALUE(2)",
     LanguageEnum::DUCKDB,
     {{Value(2), Value("bob")}},
     {}},
    // Inline data is no query text: an apostrophe in it is a character, and one that no
    // other closes on its line opens no string running on to a later quote of the request.
    // A value in single quotes closed on its line still hides its parentheses.
    {"inline columns from csv with a lone apostrophe",
     "WITH ID := INPUT(BIGINT), T := INLINE_COLUMNS(id BIGINT BIND TO ID, name VARCHAR FROM "
     "CSV(id,name\n1,it's\n2,bob)), N := T[name] SELECT ID, N, 'x' AS q "
     "FOR ID := BIND_VALUES(ARRAY(1, 2)) ORDER BY ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("it's"), Value("x")}, {Value(2), Value("bob"), Value("x")}},
     {}},
    {"bound columns from tsv with lone and closed apostrophes",
     "WITH K := INPUT(BIGINT), N := INPUT(VARCHAR) SELECT K, N, 'y' AS q "
     "FOR (K, N) := BIND_COLUMNS(ID, NAME FROM TSV(id\tname\n1\tO'Brien\n2\t'a)b')) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("O'Brien"), Value("y")}, {Value(2), Value("'a)b'"), Value("y")}},
     {}},
    {"external columns from sql with a quoted text",
     "WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO ID, name AS label "
     "VARCHAR FROM SQL(SELECT 2 AS id, 'it''s' AS name)), N := S[label] "
     "SELECT ID, N FOR ID := BIND_VALUE(2)",
     LanguageEnum::DUCKDB,
     {{Value(2), Value("it's")}},
     {}},
    // A column bound to a literal keeps the rows that hold it: a text, a number, and NULL,
    // which matches no row (it was bound as the text 'NULL', matching the row holding it).
    {"external columns bound to literals beside an input",
     "WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO ID, kind VARCHAR BIND TO "
     "'a', n BIGINT BIND TO 3, name VARCHAR FROM SQL(SELECT * FROM (VALUES (1, 'a', 3, 'ann'), "
     "(2, 'b', 3, 'bob'), (3, 'a', 4, 'cy')) t(id, kind, n, name))), N := S[name], "
     "T := EXTERNAL_COLUMNS(id BIGINT BIND TO ID, tag VARCHAR BIND TO NULL, name VARCHAR FROM "
     "SQL(SELECT 1 AS id, 'NULL' AS tag, 'dee' AS name)), M := T[name] "
     "SELECT ID, N, M FOR ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("ann"), Value()}, {Value(2), Value(), Value()}, {Value(3), Value(), Value()}},
     {}},
    // A source bound to literals alone, beside rows of the request's own, is a lookup of one
    // row of constants: each row of the request reads it.
    {"external columns bound to literals alone beside rows of the request",
     "WITH K := INPUT(BIGINT), CS := EXTERNAL_COLUMNS(id BIGINT BIND TO 2, name VARCHAR FROM "
     "SQL(SELECT * FROM (VALUES (1, 'a'), (2, 'b')) t(id, name))), N := CS[name] "
     "SELECT K, N FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("b")}, {Value(2), Value("b")}},
     {}},
    // Column names that are no plain words (a blank, a reserved word) reach the SQL as
    // quoted identifiers: read, bound and given as an alias.
    {"external columns whose names need quotes",
     "WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO ID, \"we ird\" VARCHAR, "
     "\"order\" VARCHAR FROM SQL(SELECT 2 AS id, 'x' AS \"we ird\", 'o' AS \"order\")), "
     "W := S[\"we ird\"], O := S[\"order\"] SELECT ID, W, O FOR ID := BIND_VALUE(2)",
     LanguageEnum::DUCKDB,
     {{Value(2), Value("x"), Value("o")}},
     {}},
    // Words that DuckDB alone reserves (SHOW, QUALIFY, PIVOT) are quoted like ORDER: bare,
    // each is a syntax error in the SELECT that reads the columns.
    {"external columns named by words that duckdb reserves",
     "WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO ID, show VARCHAR, "
     "qualify VARCHAR, pivot BIGINT FROM SQL(SELECT 2 AS id, 'x' AS \"show\", 'q' AS "
     "\"qualify\", 7 AS \"pivot\")), W := S[show], Q := S[qualify] "
     "SELECT ID, W, Q, S FOR ID := BIND_VALUE(2)",
     LanguageEnum::DUCKDB,
     {{Value(2), Value("x"), Value("q"),
       Value::dict({{"id", Value(2)}, {"show", Value("x")}, {"qualify", Value("q")},
                    {"pivot", Value(7)}})}},
     {}},
    {"external columns bound and aliased by names that need quotes",
     "WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(\"the id\" BIGINT BIND TO ID, name AS "
     "\"we ird\" VARCHAR FROM SQL(SELECT 2 AS \"the id\", 'x' AS name)) "
     "SELECT ID, S FOR ID := BIND_VALUE(2)",
     LanguageEnum::DUCKDB,
     {{Value(2), Value::dict({{"the id", Value(2)}, {"we ird", Value("x")}})}},
     {}},
    // A double-quoted name keeps its apostrophe as one character and its doubled double
    // quote as one double quote: as a column read and extracted, and as a row's field.
    {"external columns whose names hold quotes",
     "WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO ID, \"it's\" VARCHAR, "
     "\"a\"\"b\" VARCHAR FROM SQL(SELECT 2 AS id, 'x' AS \"it's\", 'y' AS \"a\"\"b\")), "
     "W := S[\"it's\"], V := S[\"a\"\"b\"] SELECT ID, W, V, S FOR ID := BIND_VALUE(2)",
     LanguageEnum::DUCKDB,
     {{Value(2), Value("x"), Value("y"),
       Value::dict({{"id", Value(2)}, {"it's", Value("x")}, {"a\"b", Value("y")}})}},
     {}},
    {"row fields whose names hold quotes",
     "WITH R := ROW(1 AS \"it's\", 'x' AS \"a\"\"b\") "
     "SELECT R, R[\"it's\"] AS F1, R[\"a\"\"b\"] AS F2",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"it's", Value(1)}, {"a\"b", Value("x")}}), Value(1), Value("x")}},
     {}},
    // What follows a name with an apostrophe or a comment opener is read as written: the
    // literal keeps its letter case, and the names are no comments.
    {"a literal after a name that holds an apostrophe",
     "SELECT ROW(1 AS \"it's\") AS R, 'a' AS Q",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"it's", Value(1)}}), Value("a")}},
     {}},
    {"row fields whose names hold comment openers",
     "with r := row(1 as \"a--b\", 2 as \"c/*d\") select r[\"a--b\"] + r[\"c/*d\"] as s, "
     "'Kept' as l",
     LanguageEnum::DUCKDB,
     {{Value(3), Value("Kept")}},
     {}},
    // A feature or output name is letters, digits and a few marks: one with a quote in it is
    // refused as a name, not as a syntax error in the text after it.
    {"a feature name that holds an apostrophe",
     "WITH \"q'uote\" := 2 SELECT 1 AS q",
     LanguageEnum::DUCKDB,
     {},
     "INVALID-FEATURE-NAME-TO-SELECT"},
    {"an output name that holds quotes",
     "SELECT 1 AS \"a\"\"b'c\", 'x' AS y",
     LanguageEnum::DUCKDB,
     {},
     "INVALID-FEATURE-NAME-TO-SELECT"},
    // A source bound to a feature whose name holds "#", "/", ":", "@" or a dot joins on
    // that feature's quoted column.
    {"external columns bound to a feature whose name holds a hash",
     "WITH \"I#D\" := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO \"I#D\", name "
     "VARCHAR FROM SQL(SELECT 2 AS id, 'x' AS name)) SELECT \"I#D\", S "
     "FOR \"I#D\" := BIND_VALUES(ARRAY(1, 2)) ORDER BY \"I#D\"",
     LanguageEnum::DUCKDB,
     {{Value(1), Value()}, {Value(2), Value::dict({{"id", Value(2)}, {"name", Value("x")}})}},
     {}},
    // Rows written without names in a bound value take the bound feature's field names by
    // position, at any depth, whether the feature is bound alone or among several.
    {"bound array of unnamed rows takes the input's field names",
     "WITH T := INPUT(ARRAY<ROW(a BIGINT, b VARCHAR)>) SELECT T "
     "FOR T := BIND_VALUE(ARRAY[ROW(1, 'a'), ROW(2, 'b')])",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"a", Value(1)}, {"b", Value("a")}}),
                    Value::dict({{"a", Value(2)}, {"b", Value("b")}})})}},
     {}},
    {"bound unnamed rows among several targets take the inputs' field names",
     "WITH T := INPUT(ARRAY<ROW(a BIGINT, b VARCHAR)>), R := INPUT(ROW(x BIGINT)), "
     "U := INPUT(BIGINT) SELECT T, R, U "
     "FOR CROSS (T, R, U) := BIND_VALUES(ARRAY[ROW(ARRAY[ROW(1, 'a')], ROW(7), 2)])",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"a", Value(1)}, {"b", Value("a")}})}),
       Value::dict({{"x", Value(7)}}), Value(2)}},
     {}},
    {"bound row holding an array of unnamed rows takes the input's field names",
     "WITH T := INPUT(ROW(k BIGINT, v ARRAY<ROW(a BIGINT, b VARCHAR)>)) SELECT T "
     "FOR T := BIND_VALUE(ROW(1, ARRAY[ROW(2, 'x')]))",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"k", Value(1)},
                    {"v", Value::list({Value::dict({{"a", Value(2)}, {"b", Value("x")}})})}})}},
     {}},
    // Features whose names hold "#", "/", ":", "@" or a dot are read as quoted columns by
    // UNNEST and by the row EXTEND's inner query.
    {"unnest of an array whose name holds signs and a dot",
     "WITH \"ARR#X/Y:Z@W.V\" := INPUT(ARRAY(ROW(x BIGINT))), \"U#V\" := "
     "UNNEST(\"ARR#X/Y:Z@W.V\"), X := \"U#V\"[x] SELECT X "
     "FOR \"ARR#X/Y:Z@W.V\" := BIND_VALUE(ARRAY[ROW(2 AS x), ROW(1 AS x)]) ORDER BY X",
     LanguageEnum::DUCKDB,
     {{Value(1)}, {Value(2)}},
     {}},
    {"extend of a row whose name holds a hash",
     "WITH C := INPUT(BIGINT), D := C * 10, \"O#Q\" := ROW(1 AS id, 2 AS k), "
     "W := EXTEND(\"O#Q\" WITH D AS tenfold VIA k BIND TO C) SELECT W",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"id", Value(1)}, {"k", Value(2)}, {"tenfold", Value(20)}})}},
     {}},
    // EXTEND ... ON over a feature and an entity whose names hold "#", "/", ":", "@" or a
    // dot: the ON condition finds the quoted feature, and the inner request declares the
    // entity and the key by their quoted names.
    {"extend on over a feature and an entity whose names hold signs",
     "WITH \"CU#X/Y:Z@W.V\" := ENTITY(), \"C#ID\" := INPUT(BIGINT#\"CU#X/Y:Z@W.V\"), "
     "\"P#Q\" := INPUT(ROW(cust BIGINT, amount BIGINT)), O := ROW(\"C#ID\" AS cid), "
     "W := EXTEND(O WITH SUM(\"P#Q\"[amount]) AS paid ON \"P#Q\"[cust] = \"C#ID\") SELECT W "
     "FOR \"C#ID\" := BIND_VALUE(1), NESTED \"P#Q\" := BIND_VALUES(ARRAY[ROW(1 AS cust, 5 AS "
     "amount), ROW(1 AS cust, 7 AS amount), ROW(2 AS cust, 9 AS amount)])",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"cid", Value(1)}, {"paid", Value(12)}})}},
     {}},
    {"inline columns bound to a feature whose name holds signs and a dot",
     "WITH \"K/Y:Z@W.V\" := INPUT(BIGINT), S := INLINE_COLUMNS(id BIGINT BIND TO "
     "\"K/Y:Z@W.V\", name VARCHAR FROM CSV(id,name\n1,ann\n2,bob)), N := S[name] "
     "SELECT \"K/Y:Z@W.V\", N FOR \"K/Y:Z@W.V\" := BIND_VALUES(ARRAY(2, 3)) "
     "ORDER BY \"K/Y:Z@W.V\"",
     LanguageEnum::DUCKDB,
     {{Value(2), Value("bob")}, {Value(3), Value()}},
     {}},
    {"external sql read through an extract",
     "WITH K := INPUT(BIGINT), O := EXTERNAL_SQL('SELECT 1 AS id, 10 AS amount, 0 AS unused' "
     "ON 'SELF.id = %K' AS ROW(id BIGINT, amount BIGINT, unused BIGINT)), A := O[amount] "
     "SELECT K, A FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(10)}, {Value(2), Value()}},
     {}},
    {"keyset binding over an external source",
     "WITH CUSTOMER := ENTITY(), ID := INPUT(BIGINT#CUSTOMER), S := EXTERNAL_COLUMNS(id BIGINT "
     "BIND TO ID, name VARCHAR FROM SQL(SELECT 2 AS id, 'x' AS name)), N := S[name] "
     "SELECT ID, N FOR (ID) := @BIND_KEYSET(S)",
     LanguageEnum::DUCKDB,
     {{Value(2), Value("x")}},
     {}},
    // A key set bound directly to a source that only an EXTEND's own query reads is bound
    // from the source's query with its key columns named as the bound features, filtered by
    // the literal equalities of the source's join condition.
    {"keyset binding over a source read only inside an extend",
     "WITH ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, amt "
     "BIGINT FROM CSV(id,amt\n10,5\n11,7)), O_AMT := ORDS[amt], X := EXTEND(ROW(ORDER_ID AS k) "
     "WITH O_AMT AS t VIA k BIND TO ORDER_ID) SELECT ORDER_ID, X FOR (ORDER_ID) := "
     "@BIND_KEYSET(ORDS) ORDER BY ORDER_ID",
     LanguageEnum::DUCKDB,
     {{Value(10), Value::dict({{"k", Value(10)}, {"t", Value(5)}})},
      {Value(11), Value::dict({{"k", Value(11)}, {"t", Value(7)}})}},
     {}},
    {"filtered keyset binding over a source read only inside an extend",
     "WITH K := INPUT(BIGINT), O := EXTERNAL_SQL('SELECT * FROM (VALUES (1, 10, ''a''), (2, "
     "20, ''b''), (3, 30, ''a'')) AS v(id, amount, kind)' ON 'SELF.id = %K AND SELF.kind = "
     "''a''' AS ROW(id BIGINT, amount BIGINT, kind VARCHAR)), A := O[amount], "
     "Y := EXTEND(ROW(K AS k) WITH A AS t VIA k BIND TO K) SELECT K, Y FOR (K) := "
     "@BIND_KEYSET(O) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"k", Value(1)}, {"t", Value(10)}})},
      {Value(3), Value::dict({{"k", Value(3)}, {"t", Value(30)}})}},
     {}},
    // A join condition names its bound feature in any letter case: a source read through
    // "%o.id" or "%k" depends on O.ID or K, whether or not the selection reads the key itself
    // (the source was compiled as a function of the keys and refused).
    {"source whose join condition names its key in lower case",
     "WITH o.id := INPUT(BIGINT), o.src := EXTERNAL_SQL('SELECT * FROM (VALUES (1, 10, ''x''), "
     "(2, 20, ''y''), (3, 30, ''x'')) AS v(id, amount, g)' ON 'SELF.id = %o.id' AS ROW(id "
     "BIGINT, amount BIGINT, g VARCHAR)), o.g := o.src[g], o.tot := SUM(o.src[amount]) GROUP BY "
     "o.g SELECT o.g, o.tot FOR o.id := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY o.g",
     LanguageEnum::DUCKDB,
     {{Value("x"), Value(40)}, {Value("y"), Value(20)}},
     {}},
    {"source whose join condition names an unselected key in lower case",
     "WITH K := INPUT(BIGINT), S := EXTERNAL_SQL('SELECT * FROM (VALUES (1, 5), (2, 6), (3, 7)) "
     "AS v(id, g)' ON 'SELF.id = %k' AS ROW(id BIGINT, g BIGINT)), G := S[g] SELECT G "
     "FOR K := BIND_VALUES(ARRAY(1, 3)) ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(5)}, {Value(7)}},
     {}},
    // The join condition of an EXTERNAL_SQL source names the input it is bound to, as BIND TO
    // does for INLINE_COLUMNS: read inside EXTEND ... ON with that input bound NESTED it is the
    // inner source, and a RELATED over it looks its rows up by that input. Both were refused
    // (EXTEND-ON-INNER-SOURCE-REQUIRED, RELATED-NO-INPUT_1). The rows are those of
    //   SELECT k, (SELECT SUM(amount) FROM orders WHERE customer = k) FROM (VALUES 1, 2) t(k)
    // and of a LEFT JOIN of the products on their id.
    {"extend on over an external sql source bound by its join condition",
     "WITH ORDER_ID := INPUT(BIGINT), ORDERS := EXTERNAL_SQL('SELECT * FROM (VALUES (10, 1, 5), "
     "(11, 2, 7), (12, 1, 4)) AS v(id, customer, amount)' ON 'SELF.id = %ORDER_ID' AS ROW(id "
     "BIGINT, customer BIGINT, amount BIGINT)), O_CUST := ORDERS[customer], O_AMT := "
     "ORDERS[amount], K := INPUT(BIGINT), B := ROW(K AS k), W := EXTEND(B WITH SUM(O_AMT) AS n "
     "ON O_CUST = BASE[k]), N := W[n] SELECT K, N FOR K := BIND_VALUES(ARRAY(1, 2)), NESTED "
     "ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(9)}, {Value(2), Value(7)}},
     {}},
    {"related over an external sql source bound by its join condition",
     "WITH PID := INPUT(BIGINT), P := EXTERNAL_SQL('SELECT * FROM (VALUES (1, ''a''), (2, ''b'')) "
     "AS v(id, cat)' ON 'SELF.id = %PID' AS ROW(id BIGINT, cat VARCHAR)), CAT := P[cat], L_ID := "
     "INPUT(BIGINT), L_PROD := L_ID + 0, L_CAT := RELATED(CAT VIA L_PROD) SELECT L_ID, L_CAT FOR "
     "L_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY L_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("a")}, {Value(2), Value("b")}, {Value(3), Value()}},
     {}},
    // A "${NAME}" pattern names its feature in any letter case too, in the join condition
    // and in the query: "${k}" was looked up as a feature named k and refused.
    {"source whose join condition and query name their key in lower case in braces",
     "WITH K := INPUT(BIGINT), S := EXTERNAL_SQL('SELECT * FROM (VALUES (1, 5), (2, 6), (3, 7)) "
     "AS v(id, g) WHERE id < ${ k } + 1' ON 'SELF.id = ${k}' AS ROW(id BIGINT, g BIGINT)), G := "
     "S[g] SELECT G FOR K := BIND_VALUES(ARRAY(1, 3)) ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(5)}, {Value(7)}},
     {}},
    // The keys bound from a source's own query need not be selected: the source's join
    // condition names them, so their binding is in the closure of a selection that reads the
    // source alone (it was left out and refused, TOPOLOGICAL-ORDER-INCOHERENCES).
    {"keyset binding over an external source whose keys are not selected",
     "WITH K := INPUT(BIGINT), S := EXTERNAL_SQL('SELECT * FROM (VALUES (1,10),(2,20),(3,30)) AS "
     "v(id, amount)' ON 'SELF.id = %K' AS ROW(id BIGINT, amount BIGINT)), A := S[amount] SELECT "
     "A FOR (K) := @BIND_KEYSET(S) ORDER BY A",
     LanguageEnum::DUCKDB,
     {{Value(10)}, {Value(20)}, {Value(30)}},
     {}},
    {"total over a keyset binding whose keys are not selected",
     "WITH K := INPUT(BIGINT), S := EXTERNAL_SQL('SELECT * FROM (VALUES (1,10),(2,20),(3,30)) AS "
     "v(id, amount)' ON 'SELF.id = %K' AS ROW(id BIGINT, amount BIGINT)), A := S[amount], T := "
     "SUM(A) SELECT T FOR (K) := @BIND_KEYSET(S)",
     LanguageEnum::DUCKDB,
     {{Value(60)}},
     {}},
    // Casts: an interval in words, a failed TRY_CAST, a trimmed text, the :: form.
    {"casts",
     "SELECT CAST(INTERVAL '1 day 2 hours' AS VARCHAR) AS a, TRY_CAST('abc' AS BIGINT) AS b, "
     "'  7 '::BIGINT AS c, UNSAFE_CAST('2024-06-01' AS DATE)::VARCHAR AS d",
     LanguageEnum::DUCKDB,
     {{Value("1 day 2 hours"), Value(), Value(7), Value("2024-06-01")}},
     {}},
    // Field extraction: the accessor form on a row and on an array of rows.
    {"extract fields of a row and of each row",
     "WITH R := ROW(1 AS a, 'x' AS Bee), S := R[bee AS n, a], "
     "L := ARRAY[ROW(10 AS x, 20 AS y), ROW(30 AS x, 40 AS y)] SELECT S, R[a] AS A, L[y] AS Y",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"n", Value("x")}, {"a", Value(1)}}), Value(1),
       Value::list({Value(20), Value(40)})}},
     {}},
    // Field names that are no plain words (a blank, a reserved word) are quoted in the row
    // type of every dialect.
    {"row fields named by a quoted and a reserved word",
     "WITH R := ROW(1 AS \"a b\", 'x' AS \"select\", 2 AS c) "
     "SELECT R, R[\"a b\"] AS A, R[\"select\"] AS B",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"a b", Value(1)}, {"select", Value("x")}, {"c", Value(2)}}), Value(1),
       Value("x")}},
     {}},
    // A function the target cannot run is refused, also when a rewrite brought it in.
    {"external view refused on duckdb",
     "WITH K := INPUT(BIGINT), V := EXTERNAL_VIEW('db.v' ON 'SELF.id = %K' AS ROW(id BIGINT)) "
     "SELECT K, V FOR K := BIND_VALUE(1)",
     LanguageEnum::DUCKDB,
     {},
     "FUNCTION-NOT-AVAILABLE_2"},
    // A lookup of an aggregate that the request also computes beside another aggregate of
    // its grouping reads the aggregate, not a field of the two packed together.
    {"lookup of an aggregate computed beside another of its grouping",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], S := SUM(PAX) GROUP BY RT, N := COUNT(PAX) GROUP BY RT, R := "
     "RELATED(S VIA RT) SELECT TR_ID, N, R, S FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY "
     "TR_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2), Value(12), Value(12)},
      {Value(2), Value(2), Value(12), Value(12)},
      {Value(3), Value(1), Value(4), Value(4)}},
     {}},
    // So does a lookup of a formula over such an aggregate, and of a macro call over it that
    // reads none of the macro's inputs.
    {"lookup of a formula over an aggregate computed beside another of its grouping",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], S := SUM(PAX) GROUP BY RT, N := COUNT(PAX) GROUP BY RT, P := S + 1, "
     "R := RELATED(P VIA RT) SELECT TR_ID, N, R, S FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) "
     "ORDER BY TR_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2), Value(13), Value(12)},
      {Value(2), Value(2), Value(13), Value(12)},
      {Value(3), Value(1), Value(5), Value(4)}},
     {}},
    // A lookup of an aggregate beside an unselected lookup, by the same key, of a formula that
    // also reads a lookup by another key (V varies within a route, so RV is keyed by the trip):
    // the two are looked up apart, and RN keeps its route's count, 2, 2 and 0.
    {"lookup of an aggregate beside a lookup of a formula over a lookup by another key",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], S := SUM(PAX) GROUP BY RT, N := COUNT(*) FILTER (WHERE S > 5) GROUP BY "
     "RT, RN := RELATED(N VIA RT), K2 := PAX % 2, M := SUM(PAX) GROUP BY K2, RM := RELATED(M VIA "
     "K2), V := N * 100 + RM, RV := RELATED(V VIA RT), RW := RELATED(V VIA TR_ID) SELECT TR_ID, "
     "RN, RW FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY TR_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2), Value(212)},
      {Value(2), Value(2), Value(212)},
      {Value(3), Value(0), Value(4)}},
     {}},
    // An aggregate of a lookup of an aggregate adds the rows, each looking up its route's S,
    // also where S is selected beside it and nothing else reads the rows: 24 and 4, and 2 and
    // 0 rows whose lookup is above 5.
    {"a sum of a lookup of an aggregate beside it adds the rows",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], S := SUM(PAX) GROUP BY RT, R := RELATED(S VIA RT), A := SUM(R) GROUP BY "
     "RT SELECT RT, S, A FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY RT",
     LanguageEnum::DUCKDB,
     {{Value(10), Value(12), Value(24)}, {Value(20), Value(4), Value(4)}},
     {}},
    {"a count filtered on a lookup of an aggregate beside it counts the rows",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], S := SUM(PAX) GROUP BY RT, R := RELATED(S VIA RT), C := COUNT(*) FILTER "
     "(WHERE R > 5) GROUP BY RT SELECT RT, S, C FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY "
     "RT",
     LanguageEnum::DUCKDB,
     {{Value(10), Value(12), Value(2)}, {Value(20), Value(4), Value(0)}},
     {}},
    // An aggregate over aggregates of its grouping adds each group once, also where the rows
    // below the groups reach it: beside a selected column of the rows, and in the query of a
    // lookup that another lookup's aggregate of those rows shares. An aggregate that reads a
    // column of the rows (U) adds the rows.
    {"aggregates over an aggregate of their grouping beside a column of the rows",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], S := SUM(PAX) GROUP BY RT, T := SUM(S + RT) GROUP BY RT, N := COUNT(S) "
     "GROUP BY RT, U := SUM(S + PAX) GROUP BY RT, R := RELATED(T VIA RT) SELECT TR_ID, T, N, U, R "
     "FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY TR_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(22), Value(1), Value(36), Value(22)},
      {Value(2), Value(22), Value(1), Value(36), Value(22)},
      {Value(3), Value(24), Value(1), Value(8), Value(24)}},
     {}},
    // An aggregate over aggregates ranges over the groups of its keys and of the aggregates it
    // reads, one row each, whether it has no keys or keys coarser than theirs: routes 10 and 20
    // give S = 12 and 4, T = 13 and 5 once each.
    {"totals of an aggregate over aggregates take each of its groups once",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], S := SUM(PAX) GROUP BY RT, T := SUM(S + 1) GROUP BY RT, ST := SUM(T), "
     "N := COUNT(T), A := AVG(T) SELECT ST, N, A FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER "
     "BY TR_ID",
     LanguageEnum::DUCKDB,
     {{Value(18), Value(2), Value(9.0)},
      {Value(18), Value(2), Value(9.0)},
      {Value(18), Value(2), Value(9.0)}},
     {}},
    // The same where the aggregate read is over the rows alone: T = 14 and 5.
    {"totals of an aggregate over the rows take each of its groups once",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], T := SUM(PAX + 1) GROUP BY RT, ST := SUM(T), N := COUNT(T) SELECT ST, N "
     "FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY TR_ID",
     LanguageEnum::DUCKDB,
     {{Value(19), Value(2)}, {Value(19), Value(2)}, {Value(19), Value(2)}},
     {}},
    // An aggregate over the rows whose filter reads an aggregate of a grouping leaves the
    // selection at that grouping: the rows it ranges over do not reach the answer. The rows
    // are those of a hand-written query that joins each trip to its group's SUM(pax) and
    // sums pax FILTER (WHERE the group's sum > 5) over them, beside one row per group. Two
    // groups with equal sums (12 and 12 in the second fixture) stay two rows.
    {"a total whose filter reads an aggregate keeps the aggregate's grain",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], K := RT * 1, A := SUM(PAX) GROUP BY K, G := SUM(PAX) FILTER (WHERE A > "
     "5) SELECT A, G FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY A",
     LanguageEnum::DUCKDB,
     {{Value(4), Value(12)}, {Value(12), Value(12)}},
     {}},
    {"a total whose filter reads an aggregate keeps groups of equal values apart",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,12)), RT := "
     "TRIPS[route], PAX := TRIPS[pax], K := RT * 1, A := SUM(PAX) GROUP BY K, G := SUM(PAX) "
     "FILTER (WHERE A > 5) SELECT A, G FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3))",
     LanguageEnum::DUCKDB,
     {{Value(12), Value(24)}, {Value(12), Value(24)}},
     {}},
    {"a total whose filter reads an aggregate beside it keeps the aggregate's grain",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], S := SUM(PAX) GROUP BY RT, A := SUM(PAX) FILTER (WHERE S > 5) SELECT S, "
     "A FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY S",
     LanguageEnum::DUCKDB,
     {{Value(4), Value(12)}, {Value(12), Value(12)}},
     {}},
    {"aggregates over aggregates grouped by a coarser key beside a column of the rows",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], S := SUM(PAX) GROUP BY RT, C := RT > 15, T := SUM(S + 1) GROUP BY C, N "
     ":= COUNT(S) GROUP BY C, U := SUM(PAX) GROUP BY C SELECT TR_ID, T, N, U FOR TR_ID := "
     "BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY TR_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(13), Value(1), Value(12)},
      {Value(2), Value(13), Value(1), Value(12)},
      {Value(3), Value(5), Value(1), Value(4)}},
     {}},
    {"a total of an aggregate over aggregates grouped by a coarser key",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], S := SUM(PAX) GROUP BY RT, C := RT > 0, T := SUM(S + 1) GROUP BY C, ST "
     ":= SUM(T) SELECT ST FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY TR_ID",
     LanguageEnum::DUCKDB,
     {{Value(18)}, {Value(18)}, {Value(18)}},
     {}},
    // A total read by aggregates grouped by a key is one value in each of their groups:
    // G + 1 = 17 is added once per route, and a route counts it once.
    {"aggregates grouped by a key over a total beside a column of the rows",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], G := SUM(PAX), T := SUM(G + 1) GROUP BY RT, N := COUNT(G) GROUP BY RT "
     "SELECT TR_ID, T, N FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY TR_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(17), Value(1)}, {Value(2), Value(17), Value(1)}, {Value(3), Value(17), Value(1)}},
     {}},
    // COUNT(*) counts the rows of each group whatever its filter reads: a filter over the total
    // G = 16 keeps both trips of route 10 and the one of route 20.
    {"COUNT(*) grouped by a key with a filter over a total counts the rows",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], G := SUM(PAX), N := COUNT(*) FILTER (WHERE G > 10) GROUP BY RT, M := "
     "COUNT(*) FILTER (WHERE G > 20) GROUP BY RT SELECT TR_ID, N, M FOR TR_ID := "
     "BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY TR_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2), Value(0)}, {Value(2), Value(2), Value(0)}, {Value(3), Value(1), Value(0)}},
     {}},
    // So does a count of a column of the rows, the key itself among them, whose filter alone
    // reads an aggregate of the group (S = 12 on route 10, 4 on route 20): both trips of
    // route 10 are counted, as SELECT route, COUNT(route) FILTER (WHERE s > 5) over the trips
    // joined to their route's total gives.
    {"COUNT of a column grouped by a key with a filter over an aggregate counts the rows",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], S := SUM(PAX) GROUP BY RT, N := COUNT(RT) FILTER (WHERE S > 5) GROUP "
     "BY RT, M := COUNT(TR_ID) FILTER (WHERE S > 3) GROUP BY RT, T := SUM(RT) FILTER (WHERE S > "
     "5) GROUP BY RT SELECT TR_ID, N, M, T FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY TR_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2), Value(2), Value(20)},
      {Value(2), Value(2), Value(2), Value(20)},
      {Value(3), Value(0), Value(1), Value()}},
     {}},
    // A lookup of such a count reads it as it is selected: the lookup's query, which selects no
    // column of the trips, keeps them through the stage of S, and counts both trips of route 10.
    {"lookup of a count grouped by a key with a filter over an aggregate counts the rows",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], S := SUM(PAX) GROUP BY RT, N := COUNT(*) FILTER (WHERE S > 5) GROUP BY "
     "RT, K := COUNT(RT) FILTER (WHERE S > 3) GROUP BY RT, R := RELATED(N VIA RT), Q := "
     "RELATED(K VIA RT) SELECT TR_ID, R, Q FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY TR_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2), Value(2)}, {Value(2), Value(2), Value(2)}, {Value(3), Value(0), Value(1)}},
     {}},
    {"lookup of a macro call over an aggregate of an aggregate beside another lookup",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], X := INPUT(BIGINT), S := SUM(PAX) GROUP BY RT, T := SUM(S + X) GROUP BY "
     "RT, M := MACRO(T USING X), C := M(1), R := RELATED(C VIA RT), U := SUM(S + PAX) GROUP BY "
     "RT, Q := RELATED(U VIA RT) SELECT TR_ID, R FOR TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER "
     "BY TR_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(13)}, {Value(2), Value(13)}, {Value(3), Value(5)}},
     {}},
    {"lookup of a macro call over an aggregate computed beside another of its grouping",
     "WITH TR_ID := INPUT(BIGINT), TRIPS := INLINE_COLUMNS(id BIGINT BIND TO TR_ID, route "
     "BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,5\n2,10,7\n3,20,4)), RT := TRIPS[route], "
     "PAX := TRIPS[pax], X := INPUT(BIGINT), S := SUM(PAX) GROUP BY RT, N := COUNT(PAX) GROUP "
     "BY RT, M := MACRO(S USING X), C := (M(0)), R := RELATED(C VIA RT) SELECT TR_ID, R FOR "
     "TR_ID := BIND_VALUES(ARRAY(1, 2, 3)) WHERE N > 0 AND S > 0 ORDER BY TR_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(12)}, {Value(2), Value(12)}, {Value(3), Value(4)}},
     {}},
    // RELATED across two inline sources joined by entity keys: a lookup of the customer's
    // name for each order, an aggregation of each customer's orders (a customer without
    // orders gets NULL), and the same aggregation matched by an ON predicate.
    {"related lookup across entities",
     "WITH CUSTOMER := ENTITY(), ORDERS_E := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMER), "
     "CUSTOMERS := INLINE_COLUMNS(id BIGINT BIND TO CUSTOMER_ID, name VARCHAR "
     "FROM CSV(id,name\n1,ann\n2,bob)), CUSTOMER_NAME := CUSTOMERS[name], "
     "ORDER_ID := INPUT(BIGINT#ORDERS_E), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT FROM CSV(id,customer\n10,1\n11,2\n12,1)), "
     "ORDER_CUSTOMER := ORDERS[customer], NAME := RELATED(CUSTOMER_NAME VIA ORDER_CUSTOMER) "
     "SELECT ORDER_ID, NAME FOR ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY ORDER_ID",
     LanguageEnum::DUCKDB,
     {{Value(10), Value("ann")}, {Value(11), Value("bob")}, {Value(12), Value("ann")}},
     {}},
    {"related lookup pinned by bind to",
     "WITH CUSTOMER_ID := INPUT(BIGINT), CUSTOMERS := INLINE_COLUMNS(id BIGINT BIND TO "
     "CUSTOMER_ID, name VARCHAR FROM CSV(id,name\n1,ann\n2,bob)), CUSTOMER_NAME := "
     "CUSTOMERS[name], ORDER_ID := INPUT(BIGINT), ORDER_CUSTOMER := ORDER_ID - 9, "
     "NAME := RELATED(CUSTOMER_NAME VIA ORDER_CUSTOMER BIND TO CUSTOMER_ID) "
     "SELECT ORDER_ID, NAME FOR ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY ORDER_ID",
     LanguageEnum::DUCKDB,
     {{Value(10), Value("ann")}, {Value(11), Value("bob")}, {Value(12), Value()}},
     {}},
    // A lookup of a lookup binds the inner entity's input (C_ID) inside itself alone: a
    // selection that also reads the inner lookup, whose VIA key is that input, or a lookup
    // pinned to another input (K2) whose added side reads C_ID, needs C_ID bound by the
    // request (both compiled to SQL that read a column the rows do not have); with C_ID
    // bound, the pinned lookup of a feature that does not read K2 gives C_ID's value.
#define LOOKUP_CHAIN_FIXTURE                                                                  \
  "WITH C_ID := INPUT(BIGINT), CUSTS := INLINE_COLUMNS(id BIGINT BIND TO C_ID, qty BIGINT "     \
  "FROM CSV(id,qty\n1,5\n2,7)), C_QTY := CUSTS[qty], O_ID := INPUT(BIGINT), ORDS := "         \
  "INLINE_COLUMNS(id BIGINT BIND TO O_ID, cust BIGINT FROM CSV(id,cust\n10,1\n11,2)), O_C := " \
  "ORDS[cust], K2 := INPUT(BIGINT), C_T := RELATED(C_QTY VIA C_ID), O_T := RELATED(C_T VIA "  \
  "O_C), "
    {"lookup of a lookup with the inner lookup selected and its input unbound",
     LOOKUP_CHAIN_FIXTURE
     "SELECT O_ID, O_T, C_T FOR O_ID := BIND_VALUES(ARRAY(10, 11)) ORDER BY O_ID",
     LanguageEnum::DUCKDB,
     {},
     "NOT-VALID-FOR-EVALUATION"},
    {"lookup of a lookup with the inner entity's input left unbound",
     LOOKUP_CHAIN_FIXTURE "SELECT O_ID, O_T FOR O_ID := BIND_VALUES(ARRAY(10, 11)) ORDER BY "
     "O_ID",
     LanguageEnum::DUCKDB,
     {{Value(10), Value(5)}, {Value(11), Value(7)}},
     {}},
    {"lookup of the key itself pinned to another input, the key unbound",
     LOOKUP_CHAIN_FIXTURE "OC := RELATED(C_ID VIA O_C BIND TO K2) SELECT O_ID, OC FOR O_ID := "
     "BIND_VALUES(ARRAY(10, 11)) ORDER BY O_ID",
     LanguageEnum::DUCKDB,
     {},
     "NOT-VALID-FOR-EVALUATION"},
    {"lookup of a column pinned to an input its feature does not read",
     LOOKUP_CHAIN_FIXTURE "OC := RELATED(C_QTY VIA O_C BIND TO K2) SELECT O_ID, OC FOR O_ID := "
     "BIND_VALUES(ARRAY(10, 11)) ORDER BY O_ID",
     LanguageEnum::DUCKDB,
     {},
     "NOT-VALID-FOR-EVALUATION"},
    {"lookup of the key itself pinned to another input, the key bound",
     LOOKUP_CHAIN_FIXTURE "OC := RELATED(C_ID VIA O_C BIND TO K2) SELECT O_ID, OC FOR O_ID := "
     "BIND_VALUES(ARRAY(10, 11)), C_ID := BIND_VALUE(3) ORDER BY O_ID",
     LanguageEnum::DUCKDB,
     {{Value(10), Value(3)}, {Value(11), Value(3)}},
     {}},
    {"lookup of the key itself pinned to itself",
     LOOKUP_CHAIN_FIXTURE "OC := RELATED(C_ID VIA O_C BIND TO C_ID) SELECT O_ID, OC FOR O_ID := "
     "BIND_VALUES(ARRAY(10, 11)) ORDER BY O_ID",
     LanguageEnum::DUCKDB,
     {{Value(10), Value(1)}, {Value(11), Value(2)}},
     {}},
    // The add= feature's input is an outer column too: the outer K travels under another
    // name through the inner query, which reads the VIA value as K, and gets its name back.
    {"related lookup whose input is an outer column",
     "WITH K := INPUT(BIGINT), NAME := CONCAT('n', K::VARCHAR), K2 := K + 1, "
     "T := RELATED(NAME VIA K2) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("n2")}, {Value(2), Value("n3")}},
     {}},
    // A VARIANT that replaces a lookup's VIA key by a value looks that value up, written as a
    // literal as named as a constant, over the lookup written inline or named.
    {"variant of a lookup replacing its via key by a value",
     "WITH CUST_ID := INPUT(BIGINT), CUSTS := INLINE_COLUMNS(id BIGINT BIND TO CUST_ID, name "
     "VARCHAR FROM CSV(id,name\n1,ann\n2,bob)), C_NAME := CUSTS[name], ORDER_ID := "
     "INPUT(BIGINT), O_CUST := ORDER_ID - 9, K2 := 2, CN := RELATED(C_NAME VIA O_CUST), "
     "V1 := VARIANT(RELATED(C_NAME VIA O_CUST) REPLACING O_CUST WITH 2), V2 := VARIANT(CN "
     "REPLACING O_CUST WITH 1), V3 := VARIANT(CN REPLACING O_CUST WITH K2) SELECT ORDER_ID, CN, "
     "V1, V2, V3 FOR ORDER_ID := BIND_VALUES(ARRAY(10, 12)) ORDER BY ORDER_ID",
     LanguageEnum::DUCKDB,
     {{Value(10), Value("ann"), Value("bob"), Value("ann"), Value("bob")},
      {Value(12), Value(), Value("bob"), Value("ann"), Value("bob")}},
     {}},
    // VARIANTs of a lookup whose added feature reads the looked-up entity's input itself: the
    // lookup binds that input to its VIA key, in the copy a VARIANT makes (the binding check
    // read the VARIANT, not the lookup it became), in the batch of that copy with the lookup
    // it copies, and when the VARIANT replaced the VIA key by a value.
    {"variant of a lookup whose added feature reads the entity input",
     "WITH ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, cust "
     "BIGINT FROM CSV(id,cust\n1,1\n2,2)), O_CUST := ORDS[cust], CUST_ID := INPUT(BIGINT), "
     "W := 5, F := CUST_ID * W, C := RELATED(F VIA O_CUST), V := VARIANT(C REPLACING W WITH 7), "
     "U := VARIANT(C REPLACING O_CUST WITH 2) SELECT ORDER_ID, C, V, U FOR ORDER_ID := "
     "BIND_VALUES(ARRAY(1, 2)) ORDER BY ORDER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(5), Value(7), Value(10)}, {Value(2), Value(10), Value(14), Value(10)}},
     {}},
    // VARIANTs that replace the feature an EXTEND ... VIA adds by a value: a literal, which the
    // copy held as the name of its added feature (REGISTRY-FEATURE-NOT-FOUND for '7'), and a
    // named constant; both give the rows of the added feature redefined as that value.
    {"variant of an extend replacing the feature it adds by a value",
     "WITH ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, cust "
     "BIGINT FROM CSV(id,cust\n1,1\n2,9)), O_CUST := ORDS[cust], CUST_ID := INPUT(BIGINT), "
     "CUSTS := INLINE_COLUMNS(id BIGINT BIND TO CUST_ID, score BIGINT FROM "
     "CSV(id,score\n1,10)), C_SCORE := CUSTS[score], S := 5, EX := EXTEND(ROW(O_CUST AS k) "
     "WITH C_SCORE AS t VIA k BIND TO CUST_ID), F := EX[t], V1 := VARIANT(F REPLACING C_SCORE "
     "WITH 7), V2 := VARIANT(F REPLACING C_SCORE WITH S) SELECT ORDER_ID, F, V1, V2 FOR "
     "ORDER_ID := BIND_VALUES(ARRAY(1, 2)) ORDER BY ORDER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(10), Value(7), Value(5)}, {Value(2), Value(), Value(7), Value(5)}},
     {}},
    // A VARIANT that replaces the feature an EXTEND ... VIA adds by a formula of the input the
    // EXTEND binds: the copy binds that input as the EXTEND does (the binding check looked the
    // copy up in the selection's set, which holds the VARIANT, and asked for CUST_ID with
    // NOT-VALID-FOR-EVALUATION), also read through a macro of the added feature.
    {"variant of an extend replacing the feature it adds by a formula of its bound input",
     "WITH ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, cust "
     "BIGINT FROM CSV(id,cust\n1,1\n2,9)), O_CUST := ORDS[cust], CUST_ID := INPUT(BIGINT), "
     "CUSTS := INLINE_COLUMNS(id BIGINT BIND TO CUST_ID, score BIGINT FROM "
     "CSV(id,score\n1,10)), C_SCORE := CUSTS[score], EX := EXTEND(ROW(O_CUST AS k) WITH "
     "C_SCORE AS t VIA k BIND TO CUST_ID), F := EX[t], V := VARIANT(F REPLACING C_SCORE WITH "
     "CUST_ID * 3), M := MACRO(F USING C_SCORE), W := M(CUST_ID + 1) SELECT ORDER_ID, F, V, W "
     "FOR ORDER_ID := BIND_VALUES(ARRAY(1, 2)) ORDER BY ORDER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(10), Value(3), Value(2)}, {Value(2), Value(), Value(27), Value(10)}},
     {}},
    // A replacement that is a VARIANT the base also reads is read where it is written, beside
    // that VARIANT and not below it: no cycle (F4 is (F3 + 100) * 10), named, as a macro's
    // argument and under a VARIANT of its own; these were refused with FEATURE-SELF-REFERENCE
    // ("read again below itself").
    {"replacement that is a variant the base reads",
     "WITH ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, cust "
     "BIGINT, amt BIGINT FROM CSV(id,cust,amt\n1,1,5\n2,2,6)), O_CUST := ORDS[cust], O_AMT := "
     "ORDS[amt], Q := O_CUST + 2, F1 := Q + O_AMT, F3 := VARIANT(F1 REPLACING O_AMT WITH 100), "
     "B4 := F3 * 10, F4 := VARIANT(B4 REPLACING Q WITH F3), M4 := MACRO(B4 USING Q), G4 := "
     "M4(F3), V := VARIANT(F4 REPLACING O_CUST WITH 0) SELECT ORDER_ID, F3, F4, G4, V FOR "
     "ORDER_ID := BIND_VALUES(ARRAY(1, 2)) ORDER BY ORDER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(103), Value(2030), Value(2030), Value(2020)},
      {Value(2), Value(104), Value(2040), Value(2040), Value(2020)}},
     {}},
    // A macro over a lookup whose VIA key reads the macro's formal (K := Q - 1): the call's
    // copy of the lookup binds the looked-up entity's input to its key, as a VARIANT of the
    // lookup does, where the binding check skipped the call and asked for CUST_ID.
    {"lookup whose key reads a macro's formal, called through the macro",
     "WITH ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, cust "
     "BIGINT FROM CSV(id,cust\n1,1\n2,2)), O_CUST := ORDS[cust], CUST_ID := INPUT(BIGINT), "
     "Q := O_CUST + 2, K := Q - 1, CS := CUST_ID * 10, L := RELATED(CS VIA K), M := MACRO(L "
     "USING Q), W := M(ORDER_ID) SELECT ORDER_ID, W FOR ORDER_ID := BIND_VALUES(ARRAY(1, 2)) "
     "ORDER BY ORDER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(0)}, {Value(2), Value(10)}},
     {}},
    // A macro over a lookup whose input is the VIA key: each call looks up its own argument,
    // and the looked-up entity's input is bound by the lookup, as for a VARIANT of it.
    {"lookup called through a macro of its key",
     "WITH CUST_ID := INPUT(BIGINT), CUSTS := INLINE_COLUMNS(id BIGINT BIND TO CUST_ID, name "
     "VARCHAR FROM CSV(id,name\n1,ann\n2,bob)), C_NAME := CUSTS[name], A := INPUT(BIGINT), "
     "T := RELATED(C_NAME VIA A), M := MACRO(T USING A), K := INPUT(BIGINT), Y := M(K), "
     "Z := M(K + 1) SELECT K, Y, Z FOR K := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("ann"), Value("bob")},
      {Value(2), Value("bob"), Value()},
      {Value(3), Value(), Value()}},
     {}},
    // A lookup of an aggregate of a macro's parameter, called with two values: the macro's
    // own body, which reads the unbound parameter, is no lookup of the query and joins no
    // batch with the calls. Nor does a lookup the selection does not read.
    {"lookup of an aggregate of a macro's parameter",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n"
     "10,1,5\n11,2,7\n12,1,9)), O_CUST := ORDS[customer], O_AMT := ORDS[amount], X := "
     "INPUT(BIGINT), S := SUM(X) GROUP BY O_CUST, T := RELATED(S VIA CUST_ID), M := MACRO(T "
     "USING X), Y := M(O_AMT), Z := M(O_AMT * 10) SELECT CUST_ID, Y, Z FOR CUST_ID := "
     "BIND_VALUES(ARRAY(1, 2, 3)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY "
     "CUST_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(14), Value(140)}, {Value(2), Value(7), Value(70)}, {Value(3), Value(), Value()}},
     {}},
    // Aggregates of one grouping that read each other three deep, looked up twice through one
    // key: the order the layering gives aggregates of the same keys follows what each reads,
    // so that no two of those orders close a cycle through a third.
    {"two lookups of aggregates that read aggregates of the same grouping",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n"
     "10,1,5\n11,2,7\n12,1,9)), O_CUST := ORDS[customer], O_AMT := ORDS[amount], A0 := "
     "SUM(O_AMT + 3) GROUP BY O_CUST, B0 := SUM(3 + A0) GROUP BY O_CUST, C0 := SUM(O_AMT + B0) "
     "GROUP BY O_CUST, A1 := SUM(O_AMT + 4) GROUP BY O_CUST, B1 := SUM(4 + A1) GROUP BY O_CUST, "
     "C1 := SUM(O_AMT + B1) GROUP BY O_CUST, T0 := RELATED(C0 VIA CUST_ID), T1 := RELATED(C1 "
     "VIA CUST_ID) SELECT CUST_ID, T0, T1 FOR CUST_ID := BIND_VALUES(ARRAY(1, 2, 3)), NESTED "
     "ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     // Customer 1: A0 = 8 + 12, B0 = 3 + A0 once for the customer, C0 = (5 + B0) + (9 + B0).
     {{Value(1), Value(60), Value(66)},
      {Value(2), Value(20), Value(22)},
      {Value(3), Value(), Value()}},
     {}},
    // Macros over aggregates chained three deep, each body calling the one before with its
    // own parameter: the copy of the outermost body for the call's value reads the copy of
    // the middle call for that value, not the plain aggregate its unexpanded body reads.
    {"lookup of a macro call over aggregates whose bodies call macros of their parameter",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n"
     "10,1,5\n11,2,7\n12,1,9)), O_CUST := ORDS[customer], O_AMT := ORDS[amount], X := "
     "INPUT(BIGINT), A := SUM(O_AMT + X) GROUP BY O_CUST, MA := MACRO(A USING X), B := SUM(X + "
     "MA(X)) GROUP BY O_CUST, MB := MACRO(B USING X), C := SUM(O_AMT + MB(X)) GROUP BY O_CUST, "
     "MC := MACRO(C USING X), D := MC(3), T := RELATED(D VIA CUST_ID) SELECT CUST_ID, T FOR "
     "CUST_ID := BIND_VALUES(ARRAY(1, 2, 3)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) "
     "ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(60)}, {Value(2), Value(20)}, {Value(3), Value()}},
     {}},
    // A macro whose body adds its parameter to a call of a macro over an aggregate, that macro
    // being called elsewhere too and looked up: the copy of the body for the call's argument
    // reads the aggregate of that argument, not that of the unbound parameter.
    {"macro call whose body calls a macro over an aggregate that a lookup reads too",
     "WITH ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), "
     "O_CUST := ORDS[customer], O_AMT := ORDS[amount], X := INPUT(BIGINT), A := SUM(O_AMT * X) "
     "GROUP BY O_CUST, M0 := MACRO(A USING X), C := M0(2), C_R := RELATED(C VIA O_CUST), M1 := "
     "MACRO((X + M0(X)) USING X), D := M1(O_AMT) SELECT ORDER_ID, D, C_R FOR ORDER_ID := "
     "BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY ORDER_ID",
     LanguageEnum::DUCKDB,
     {{Value(10), Value(111), Value(28)},
      {Value(11), Value(56), Value(14)},
      {Value(12), Value(115), Value(28)}},
     {}},
    {"lookup of an aggregate beside an unselected one over an unbound input",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n"
     "10,1,5\n11,2,7\n12,1,9)), O_CUST := ORDS[customer], O_AMT := ORDS[amount], X := "
     "INPUT(BIGINT), S1 := SUM(X) GROUP BY O_CUST, T1 := RELATED(S1 VIA CUST_ID), S := "
     "SUM(O_AMT) GROUP BY O_CUST, T := RELATED(S VIA CUST_ID) SELECT CUST_ID, T FOR CUST_ID := "
     "BIND_VALUES(ARRAY(1, 2, 3)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY "
     "CUST_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(14)}, {Value(2), Value(7)}, {Value(3), Value()}},
     {}},
    {"related lookup of a feature the outer rows carry",
     "WITH K := INPUT(BIGINT), NAME := CONCAT('n', K::VARCHAR), K2 := K + 1, "
     "T := RELATED(NAME VIA K2) SELECT K, NAME, T FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("n1"), Value("n2")}, {Value(2), Value("n2"), Value("n3")}},
     {}},
    // Two hops: each order's customer's region, a lookup whose added feature is a lookup.
    {"related lookup of a lookup",
     "WITH REGION_ID := INPUT(BIGINT), REGIONS := INLINE_COLUMNS(id BIGINT BIND TO REGION_ID, "
     "name VARCHAR FROM CSV(id,name\n7,north\n8,south)), REGION_NAME := REGIONS[name], "
     "CUSTOMER_ID := INPUT(BIGINT), CUSTOMERS := INLINE_COLUMNS(id BIGINT BIND TO CUSTOMER_ID, "
     "region BIGINT FROM CSV(id,region\n1,7\n2,8)), CUSTOMER_REGION := CUSTOMERS[region], "
     "CUSTOMER_REGION_NAME := RELATED(REGION_NAME VIA CUSTOMER_REGION), ORDER_ID := INPUT(BIGINT), "
     "ORDER_CUSTOMER := ORDER_ID - 9, ORDER_REGION := RELATED(CUSTOMER_REGION_NAME VIA "
     "ORDER_CUSTOMER) SELECT ORDER_ID, ORDER_REGION FOR ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) "
     "ORDER BY ORDER_ID",
     LanguageEnum::DUCKDB,
     {{Value(10), Value("north")}, {Value(11), Value("south")}, {Value(12), Value()}},
     {}},
    // A lookup whose added feature is a lookup of an aggregation: the aggregation's NESTED
    // binding reaches the outer lookup only through the inner one, so its inner query binds
    // the VIA values alone. The rows are those of a hand-written query: SUM (or COUNT(*),
    // which reads none of the bound K) of the bound rows grouped by G, left-joined on H.
    {"related lookup of a lookup of an aggregation",
     "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), S := SUM(K) GROUP BY G, J := INPUT(BIGINT), "
     "T := RELATED(S VIA J), H := INPUT(BIGINT), U := RELATED(T VIA H) SELECT H, U "
     "FOR H := BIND_VALUES(ARRAY(1, 2, 3)), NESTED (K, G) := BIND_VALUES(ARRAY(ROW(1, 1), "
     "ROW(1, 1), ROW(3, 2), ROW(5, 9))) ORDER BY H",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2)}, {Value(2), Value(3)}, {Value(3), Value()}},
     {}},
    {"related lookup of a lookup of a count of rows",
     "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), S := COUNT(*) GROUP BY G, "
     "J := INPUT(BIGINT), T := RELATED(S VIA J), H := INPUT(BIGINT), U := RELATED(T VIA H) "
     "SELECT H, U FOR H := BIND_VALUES(ARRAY(1, 2, 3)), NESTED (K, G) := "
     "BIND_VALUES(ARRAY(ROW(1, 1), ROW(1, 1), ROW(3, 2), ROW(5, 9))) ORDER BY H",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2)}, {Value(2), Value(1)}, {Value(3), Value()}},
     {}},
    {"related aggregation across entities",
     "WITH CUSTOMER := ENTITY(), ORDERS_E := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMER), "
     "ORDER_ID := INPUT(BIGINT#ORDERS_E), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), "
     "ORDER_CUSTOMER := ORDERS[customer], ORDER_AMOUNT := ORDERS[amount], "
     "CUSTOMER_TOTAL := SUM(ORDER_AMOUNT) GROUP BY ORDER_CUSTOMER, "
     "TOTAL := RELATED(CUSTOMER_TOTAL VIA CUSTOMER_ID) SELECT CUSTOMER_ID, TOTAL "
     "FOR CROSS CUSTOMER_ID := BIND_VALUES(ARRAY(1, 2, 3)), "
     "ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY CUSTOMER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(14)}, {Value(2), Value(7)}, {Value(3), Value()}},
     {}},
    // A named constant read beside the aggregate keeps the looked-up formula at the group's
    // grain: the rows are those of SELECT c, SUM(amount) + 1 FROM orders GROUP BY customer
    // left-joined on the customer, as with the literal written in its place.
    {"related formula of an aggregation and a named constant",
     "WITH CUSTOMER := ENTITY(), ORDERS_E := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMER), "
     "ORDER_ID := INPUT(BIGINT#ORDERS_E), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), "
     "ORDER_CUSTOMER := ORDERS[customer], ORDER_AMOUNT := ORDERS[amount], K := 1 + 0, "
     "CUSTOMER_TOTAL := SUM(ORDER_AMOUNT) GROUP BY ORDER_CUSTOMER, M := CUSTOMER_TOTAL + K, "
     "TOTAL := RELATED(M VIA CUSTOMER_ID) SELECT CUSTOMER_ID, TOTAL "
     "FOR CROSS CUSTOMER_ID := BIND_VALUES(ARRAY(1, 2, 3)), "
     "ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY CUSTOMER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(15)}, {Value(2), Value(8)}, {Value(3), Value()}},
     {}},
    // A window over the customers' totals has one value per customer, computed over the
    // customers: the rows are those of SELECT customer, RANK() OVER (ORDER BY SUM(amount)
    // DESC), SUM(amount) * 100 / SUM(SUM(amount)) OVER () FROM orders GROUP BY customer,
    // left-joined on the customer (the lookup was keyed by the orders' input, and met no
    // customer).
    {"related window over an aggregation",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n"
     "10,1,5\n11,2,7\n12,1,9\n13,3,4)), O_CUST := ORDS[customer], O_AMT := ORDS[amount], "
     "CT := SUM(O_AMT) GROUP BY O_CUST, RK := RANK() OVER (ORDER BY CT DESC), "
     "SH := CT * 100 / SUM(CT) OVER (), T := RELATED(RK VIA CUST_ID), U := RELATED(SH VIA "
     "CUST_ID) SELECT CUST_ID, T, U FOR CUST_ID := BIND_VALUES(ARRAY(1, 2, 3, 4)), "
     "NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12, 13)) ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(1), Value(56.0)},
      {Value(2), Value(2), Value(28.0)},
      {Value(3), Value(3), Value(16.0)},
      {Value(4), Value(), Value()}},
     {}},
    // A customer's share of its region's total, CT * 100 / RT with RT grouped by the region
    // looked up from the customer: one value per customer, keyed by the customer with or
    // without BIND TO. The rows are those of SELECT customer, SUM(amount) * 100 / the
    // region's SUM(amount) FROM orders GROUP BY customer, left-joined on the customer (keyed
    // by the region first found, the lookup fell back to the orders' input and met no
    // customer; bound to the customer, it gave one row per order).
    {"related formula of aggregates grouped by a key and by a lookup of it",
     "WITH CUST_ID := INPUT(BIGINT), CUSTS := INLINE_COLUMNS(id BIGINT BIND TO CUST_ID, region "
     "BIGINT FROM CSV(id,region\n1,7\n2,8\n3,7\n4,8)), C_REGION := CUSTS[region], "
     "ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, customer "
     "BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,6\n11,2,7\n12,1,9\n13,3,5)), "
     "O_CUST := ORDS[customer], O_AMT := ORDS[amount], CR := RELATED(C_REGION VIA O_CUST), "
     "RT := SUM(O_AMT) GROUP BY CR, CT := SUM(O_AMT) GROUP BY O_CUST, M := CT * 100 / RT, "
     "T := RELATED(M VIA CUST_ID), U := RELATED(M VIA CUST_ID BIND TO O_CUST) "
     "SELECT CUST_ID, T, U FOR CUST_ID := BIND_VALUES(ARRAY(1, 1, 2, 3, 4)), "
     "NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12, 13)) ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(75.0), Value(75.0)},
      {Value(1), Value(75.0), Value(75.0)},
      {Value(2), Value(100.0), Value(100.0)},
      {Value(3), Value(25.0), Value(25.0)},
      {Value(4), Value(), Value()}},
     {}},
    {"unnest of an array of rows looked up through an aggregation",
     "WITH ORDER_ID := INPUT(BIGINT), LINE_ID := INPUT(BIGINT), LINES := INLINE_COLUMNS(id "
     "BIGINT BIND TO LINE_ID, order_id BIGINT, qty BIGINT FROM CSV(id,order_id,qty\n1,10,3\n"
     "2,10,4\n3,11,5)), L_ORDER := LINES[order_id], L_QTY := LINES[qty], "
     "A := ARRAY_AGG(ROW(L_QTY AS q)) GROUP BY L_ORDER, T := RELATED(A VIA ORDER_ID), "
     "U := UNNEST(T), Q := U[q] SELECT ORDER_ID, Q FOR ORDER_ID := BIND_VALUES(ARRAY(10, 11)), "
     "NESTED LINE_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY ORDER_ID, Q",
     LanguageEnum::DUCKDB,
     {{Value(10), Value(3)}, {Value(10), Value(4)}, {Value(11), Value(5)}},
     {}},
    {"related aggregation matched on a predicate",
     "WITH CUSTOMER := ENTITY(), ORDERS_E := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMER), "
     "ORDER_ID := INPUT(BIGINT#ORDERS_E), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), "
     "ORDER_CUSTOMER := ORDERS[customer], ORDER_AMOUNT := ORDERS[amount], "
     "ALL_TOTAL := SUM(ORDER_AMOUNT), MATCHES := ORDER_CUSTOMER = CUSTOMER_ID, "
     "TOTAL := RELATED(ALL_TOTAL ON MATCHES) SELECT CUSTOMER_ID, TOTAL "
     "FOR CROSS CUSTOMER_ID := BIND_VALUES(ARRAY(1, 2, 3)), "
     "NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY CUSTOMER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(14)}, {Value(2), Value(7)}, {Value(3), Value()}},
     {}},
    // An add= feature that names an aggregate, or a formula of aggregates, is computed per
    // matched key as the aggregates it reads are: each is grouped and filtered by the match
    // (an own FILTER kept beside it), instead of giving one row per order.
    {"related on a predicate over an alias and a formula of aggregates",
     "WITH CUSTOMER := ENTITY(), ORDERS_E := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMER), "
     "ORDER_ID := INPUT(BIGINT#ORDERS_E), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), "
     "ORDER_CUSTOMER := ORDERS[customer], ORDER_AMOUNT := ORDERS[amount], "
     "S := SUM(ORDER_AMOUNT), N := COUNT(*), "
     "BIG := SUM(ORDER_AMOUNT) FILTER (WHERE ORDER_AMOUNT > 5), ALL_TOTAL := S, "
     "PER := S * 10 + N, BIG_ALIAS := BIG, MATCHES := ORDER_CUSTOMER = CUSTOMER_ID, "
     "TOTAL := RELATED(ALL_TOTAL ON MATCHES), MIX := RELATED(PER ON MATCHES), "
     "LARGE := RELATED(BIG_ALIAS ON MATCHES) SELECT CUSTOMER_ID, TOTAL, MIX, LARGE "
     "FOR CROSS CUSTOMER_ID := BIND_VALUES(ARRAY(1, 2, 3)), "
     "NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY CUSTOMER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(14), Value(142), Value(9)},
      {Value(2), Value(7), Value(71), Value(7)},
      {Value(3), Value(), Value(), Value()}},
     {}},
    // A key bound twice gets the same counts on both rows, and a NULL key, which no order
    // matches, counts nothing, as the unmatched key 3 does.
    {"related on a predicate over repeated and null keys",
     "WITH CUSTOMER := ENTITY(), ORDERS_E := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMER), "
     "ORDER_ID := INPUT(BIGINT#ORDERS_E), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), "
     "ORDER_CUSTOMER := ORDERS[customer], ORDER_AMOUNT := ORDERS[amount], "
     "ALL_TOTAL := SUM(ORDER_AMOUNT), N := COUNT(*), MATCHES := ORDER_CUSTOMER = CUSTOMER_ID, "
     "TOTAL := RELATED(ALL_TOTAL ON MATCHES), CNT := RELATED(N ON MATCHES) "
     "SELECT CUSTOMER_ID, TOTAL, CNT FOR CROSS CUSTOMER_ID := BIND_VALUES(ARRAY(1, 1, 3, "
     "NULL(BIGINT))), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY CUSTOMER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(14), Value(2)},
      {Value(1), Value(14), Value(2)},
      {Value(3), Value(), Value(0)},
      {Value(), Value(), Value(0)}},
     {}},
    {"extend on over a row base with repeated and null keys",
     "WITH K := INPUT(BIGINT), V := INPUT(BIGINT), B := ROW(K AS k), W := EXTEND(B WITH "
     "COUNT(*) AS n, SUM(V) AS s ON V > BASE[k]) SELECT K, W FOR K := BIND_VALUES(ARRAY(1, 1, "
     "NULL(BIGINT))), NESTED V := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"k", Value(1)}, {"n", Value(2)}, {"s", Value(5)}})},
      {Value(1), Value::dict({{"k", Value(1)}, {"n", Value(2)}, {"s", Value(5)}})},
      {Value(), Value::dict({{"k", Value()}, {"n", Value(0)}, {"s", Value()}})}},
     {}},
    // The orders are the aggregated side: bound beside the customers, they are an anchor too.
    {"related on a predicate whose both grains are bound",
     "WITH CUSTOMER := ENTITY(), ORDERS_E := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMER), "
     "ORDER_ID := INPUT(BIGINT#ORDERS_E), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), "
     "ORDER_CUSTOMER := ORDERS[customer], ORDER_AMOUNT := ORDERS[amount], "
     "ALL_TOTAL := SUM(ORDER_AMOUNT), MATCHES := ORDER_CUSTOMER = CUSTOMER_ID, "
     "TOTAL := RELATED(ALL_TOTAL ON MATCHES) SELECT CUSTOMER_ID, TOTAL "
     "FOR CROSS CUSTOMER_ID := BIND_VALUES(ARRAY(1, 2, 3)), "
     "ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY CUSTOMER_ID",
     LanguageEnum::DUCKDB,
     {},
     "STATIC-ANALYSIS-RELATED-ON-ANCHOR"},
    // RELATED keys are checked before the stage: entity families, exact key types, and a
    // lookup's single input.
    {"related aggregation over unbound rows",
     "WITH CUSTOMER_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amount BIGINT "
     "FROM CSV(id,customer,amount\n10,1,5)), "
     "ORDER_CUSTOMER := ORDERS[customer], ORDER_AMOUNT := ORDERS[amount], "
     "CUSTOMER_TOTAL := SUM(ORDER_AMOUNT) GROUP BY ORDER_CUSTOMER, "
     "TOTAL := RELATED(CUSTOMER_TOTAL VIA CUSTOMER_ID) SELECT CUSTOMER_ID, TOTAL "
     "FOR CUSTOMER_ID := BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB,
     {},
     "RELATED-UNBOUND-INPUT"},
    // An aggregate grouped by the bound key and by features the bound key determines has one
    // value per key: the outer rows keep their number.
#define RELATED_ORDER_ROWS                                                                      \
  "WITH C := INPUT(BIGINT), O_C := INPUT(BIGINT), O_S := INPUT(VARCHAR), O_A := INPUT(BIGINT), "
#define FOR_ORDER_ROWS                                                                           \
  " FOR C := BIND_VALUES(ARRAY(1, 2, 3)), NESTED (O_C, O_S, O_A) := BIND_VALUES(ARRAY(ROW(1, " \
  "'F', 5), ROW(1, 'O', 7), ROW(2, 'F', 3))) ORDER BY C"
    {"related aggregate grouped by the bound key and a feature of it",
     RELATED_ORDER_ROWS "G := O_C * 2, S := SUM(O_A) GROUP BY (O_C, G), "
     "R := RELATED(S VIA C BIND TO O_C) SELECT C, R" FOR_ORDER_ROWS,
     LanguageEnum::DUCKDB,
     {{Value(1), Value(12)}, {Value(2), Value(3)}, {Value(3), Value()}},
     {}},
    {"related aggregate of a finer aggregate regrouped by the bound key",
     RELATED_ORDER_ROWS "S := SUM(O_A) GROUP BY (O_C, O_S), M := MAX(S) GROUP BY O_C, "
     "R := RELATED(M VIA C BIND TO O_C) SELECT C, R" FOR_ORDER_ROWS,
     LanguageEnum::DUCKDB,
     {{Value(1), Value(7)}, {Value(2), Value(3)}, {Value(3), Value()}},
     {}},
#undef FOR_ORDER_ROWS
#undef RELATED_ORDER_ROWS
    // N is defined before the M it reads through D, both grouped by G: N is computed after M.
    {"an aggregate over a feature that reads an aggregate of the same grouping",
     "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), N := SUM(D) GROUP BY G, D := M * 2, "
     "M := SUM(K) GROUP BY G SELECT G, N, M FOR (K, G) := BIND_VALUES(ARRAY(ROW(1, 1), ROW(2, 1), "
     "ROW(3, 2))) ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(6), Value(3)}, {Value(2), Value(6), Value(3)}},
     {}},
    {"related keys of different entity families",
     "WITH A := ENTITY(), B := ENTITY(), O := INPUT(BIGINT#A), C := INPUT(BIGINT#B), "
     "T := RELATED(C VIA O) SELECT O, T "
     "FOR CROSS O := BIND_VALUES(ARRAY(1)), C := BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB,
     {},
     "RELATED-ENTITY-MISMATCH"},
    {"related keys of different types",
     "WITH O := INPUT(BIGINT), C := INPUT(VARCHAR), T := RELATED(C VIA O) SELECT O, T "
     "FOR CROSS O := BIND_VALUES(ARRAY(1)), C := BIND_VALUES(ARRAY('a'))",
     LanguageEnum::DUCKDB,
     {},
     "RELATED-BINDING-TYPE-MISMATCH"},
    {"related lookup of a feature of two inputs",
     "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), D := INPUT(BIGINT), X := C + D, "
     "T := RELATED(X VIA O) SELECT O, T "
     "FOR CROSS O := BIND_VALUES(ARRAY(1)), (C, D) := BIND_VALUES(ARRAY(ROW(1, 2)))",
     LanguageEnum::DUCKDB,
     {},
     "RELATED-MULTIPLE-INPUTS_1"},
    // A lookup bound to a column of the looked-up entity rather than to its input binds that
    // column, computed from the entity's input, in place of the input: refused at the lookup
    // (the key's type was asked of a feature inference had not typed, an internal error, and
    // then the lookup's query crossed the NESTED rows with its own, refused without a place).
    {"related lookup bound to a column of the looked-up entity",
     "WITH ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7)), "
     "O_CUST := ORDS[customer], O_AMT := ORDS[amount], J := INPUT(BIGINT), "
     "T := RELATED(O_AMT VIA J BIND TO O_CUST) SELECT J, T FOR J := BIND_VALUES(ARRAY(1, 20)), "
     "NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11))",
     LanguageEnum::DUCKDB,
     {},
     "RELATED-INPUT-NOT-BOUND-BY-KEY"},
    // A lookup by a key that FOR binds under NESTED beside another input: the lookup computes
    // from its key alone and cannot read that input (it reached the SQL unbound, the internal
    // INPUT-NOT-REWRITTEN); an aggregate of it grouped by the key is looked up.
#define CUSTOMER_LOOKUP                                                                        \
  "WITH O_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND TO O_ID, customer "     \
  "BIGINT FROM CSV(id,customer\n10,1\n11,2)), O_C := ORDS[customer], C_ID := INPUT(BIGINT), " \
  "QV := INPUT(BIGINT), "
#define FOR_CUSTOMER_LOOKUP                                                                    \
  " SELECT O_ID, L FOR O_ID := BIND_VALUES(ARRAY(10, 11)), NESTED (C_ID, QV) := "             \
  "BIND_VALUES(ARRAY[ROW(1, 50), ROW(2, 70)]) ORDER BY O_ID"
    {"related lookup of an input bound beside its key under nested",
     CUSTOMER_LOOKUP "L := RELATED(QV VIA O_C BIND TO C_ID)" FOR_CUSTOMER_LOOKUP,
     LanguageEnum::DUCKDB,
     {},
     "RELATED-INPUT-NOT-BOUND-BY-KEY"},
    {"related lookup of a formula of an input bound beside its key under nested",
     CUSTOMER_LOOKUP "Q2 := QV * 2, L := RELATED(Q2 VIA O_C BIND TO C_ID)" FOR_CUSTOMER_LOOKUP,
     LanguageEnum::DUCKDB,
     {},
     "RELATED-INPUT-NOT-BOUND-BY-KEY"},
    {"related aggregate of an input bound beside its key under nested",
     CUSTOMER_LOOKUP "Q2 := MAX(QV) GROUP BY C_ID, L := RELATED(Q2 VIA O_C BIND TO C_ID)"
         FOR_CUSTOMER_LOOKUP,
     LanguageEnum::DUCKDB,
     {{Value(10), Value(50)}, {Value(11), Value(70)}},
     {}},
#undef FOR_CUSTOMER_LOOKUP
#undef CUSTOMER_LOOKUP
    // An input read by the lookup that FOR binds under NESTED by rows of its own: the lookup's
    // query crossed those rows with the outer rows (SOURCES-MORE-THAN-ONE-BINDING-SOURCE, with
    // no place), whatever binds the outer rows.
    {"related lookup of an input bound under nested by rows of its own",
     "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K2 := INPUT(BIGINT), L := RELATED(C VIA O "
     "BIND TO K2) SELECT O, L FOR O := BIND_VALUES(ARRAY(10, 11)), NESTED C := "
     "BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB,
     {},
     "RELATED-INPUT-NOT-BOUND-BY-KEY"},
    {"related lookup of an input bound under nested beside one outer value",
     "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K2 := INPUT(BIGINT), L := RELATED(C VIA O "
     "BIND TO K2) SELECT O, L FOR O := BIND_VALUE(10), NESTED C := BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB,
     {},
     "RELATED-INPUT-NOT-BOUND-BY-KEY"},
    // Looked up itself, an input bound by rows of its own beside one value of the outer rows,
    // selected or not: the lookup's query lacked it (the internal INPUT-NOT-REWRITTEN) or
    // crossed it with the outer rows (SOURCES-MORE-THAN-ONE-BINDING-SOURCE, with no place). The
    // VIA base itself is a column of the rows the lookup reads its key from, and so is a
    // selected input that a formula looked up reads.
    {"related lookup of a selected input bound by rows of its own",
     "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K2 := INPUT(BIGINT), L := RELATED(C VIA O "
     "BIND TO K2) SELECT O, C, L FOR O := BIND_VALUE(10), C := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {},
     "RELATED-INPUT-NOT-BOUND-BY-KEY"},
    // The VIA base, or an input it is computed from, looked up itself by rows of its own: the
    // lookup's query lacked it (INPUT-NOT-REWRITTEN) or crossed its rows with the outer rows
    // (SOURCES-MORE-THAN-ONE-BINDING-SOURCE, with no place).
    {"related lookup of an input its via base is computed from",
     "WITH C := INPUT(BIGINT), O := C * 10, K2 := INPUT(BIGINT), L := RELATED(C VIA O BIND TO "
     "K2) SELECT C, L FOR C := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {},
     "RELATED-INPUT-NOT-BOUND-BY-KEY"},
    {"related lookup of its via base bound by rows of its own",
     "WITH O := INPUT(BIGINT), K2 := INPUT(BIGINT), L := RELATED(O VIA O BIND TO K2) SELECT L "
     "FOR O := BIND_VALUES(ARRAY(10, 11))",
     LanguageEnum::DUCKDB,
     {},
     "RELATED-INPUT-NOT-BOUND-BY-KEY"},
    {"related lookup of a formula of its key and a selected input",
     "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K2 := INPUT(BIGINT), X := K2 + C, L := "
     "RELATED(X VIA O BIND TO K2) SELECT O, C, L FOR O := BIND_VALUE(10), C := "
     "BIND_VALUES(ARRAY(1, 2)) ORDER BY C",
     LanguageEnum::DUCKDB,
     {{Value(10), Value(1), Value(11)}, {Value(10), Value(2), Value(12)}},
     {}},
    {"related lookup of a formula of its key and its via base",
     "WITH O := INPUT(BIGINT), K2 := INPUT(BIGINT), X := K2 + O, L := RELATED(X VIA O BIND TO "
     "K2) SELECT O, L FOR O := BIND_VALUES(ARRAY(10, 11)) ORDER BY O",
     LanguageEnum::DUCKDB,
     {{Value(10), Value(20)}, {Value(11), Value(22)}},
     {}},
    // A lookup pinned by BIND TO to a feature defined as the entity's input binds that feature
    // alone and leaves the input the looked-up feature reads unbound (NOT-VALID-FOR-EVALUATION
    // asked for it; a formula of the input, with and without a NESTED binding of it, is refused
    // in the request errors' table). Bound to the input itself, the lookup gives each order its
    // customer's name.
#define CUSTOMER_NAMES                                                                         \
  "WITH ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, customer " \
  "BIGINT FROM CSV(id,customer\n10,2\n11,1\n12,2)), O_C := ORDS[customer], CUSTOMER_ID := "     \
  "INPUT(BIGINT), CUSTS := INLINE_COLUMNS(id BIGINT BIND TO CUSTOMER_ID, name VARCHAR FROM "     \
  "CSV(id,name\n1,ann\n2,bob)), C_NAME := CUSTS[name], KK := CUSTOMER_ID, "
#define FOR_ORDERS " SELECT ORDER_ID, L FOR ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12))"
    {"related lookup bound to its input",
     CUSTOMER_NAMES "L := RELATED(C_NAME VIA O_C BIND TO CUSTOMER_ID)" FOR_ORDERS
     " ORDER BY ORDER_ID",
     LanguageEnum::DUCKDB,
     {{Value(10), Value("bob")}, {Value(11), Value("ann")}, {Value(12), Value("bob")}},
     {}},
    {"related lookup bound to an alias of its input",
     CUSTOMER_NAMES "L := RELATED(C_NAME VIA O_C BIND TO KK)" FOR_ORDERS,
     LanguageEnum::DUCKDB,
     {},
     "RELATED-INPUT-NOT-BOUND-BY-KEY"},
#undef FOR_ORDERS
#undef CUSTOMER_NAMES
    // The input a BIND TO target is computed from, bound by one value of its own: the lookup
    // read that value beside the key (105 for K2 = 10, where K2 = K + 1 holds K = 9).
    {"related lookup bound to a formula of an input bound by one value",
     "WITH O := INPUT(BIGINT), K := INPUT(BIGINT), K2 := K + 1, X := K2 * 10 + K, L := "
     "RELATED(X VIA O BIND TO K2) SELECT O, L FOR O := BIND_VALUES(ARRAY(10, 11)), K := "
     "BIND_VALUE(5)",
     LanguageEnum::DUCKDB,
     {},
     "RELATED-INPUT-NOT-BOUND-BY-KEY"},
    // The selection reads the NESTED-bound rows beside the outer key's, with or without an
    // EXTEND ... ON whose texts read them too: the same refusal of the two binding sources
    // (the inner query of the texts lacked the values array of the NESTED binding, which the
    // outer query had folded into its own source, and was refused with
    // REGISTRY-FEATURE-NOT-FOUND for that unnamed array).
#define NESTED_ORDERS_READ_TWICE                                                              \
  "WITH ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "     \
  "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7)), "         \
  "O_CUST := ORDS[customer], O_AMT := ORDS[amount], M := MACRO(X * 10 + Y USING X, Y), "  \
  "X := INPUT(BIGINT), Y := INPUT(BIGINT), K := INPUT(BIGINT), B := ROW(K AS k), "
#define FOR_NESTED_ORDERS                                                                     \
  " FOR K := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11)) "     \
  "ORDER BY K"
    {"extend on texts and the selection reading the nested rows",
     NESTED_ORDERS_READ_TWICE "W := EXTEND(B WITH SUM(O_AMT) AS n ON O_CUST = BASE[k]) "
     "SELECT K, W, O_AMT AS q" FOR_NESTED_ORDERS,
     LanguageEnum::DUCKDB,
     {},
     "SOURCES-MORE-THAN-ONE-BINDING-SOURCE"},
    {"extend on texts and the selection calling a macro of the nested rows",
     NESTED_ORDERS_READ_TWICE "W := EXTEND(B WITH SUM(M(O_AMT, 1)) AS n ON O_CUST = BASE[k]) "
     "SELECT K, W, M(O_AMT, 1) AS q" FOR_NESTED_ORDERS,
     LanguageEnum::DUCKDB,
     {},
     "SOURCES-MORE-THAN-ONE-BINDING-SOURCE"},
#undef FOR_NESTED_ORDERS
#undef NESTED_ORDERS_READ_TWICE
    {"related lookup of an input the selection also reads",
     "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), X := C * 10, T := RELATED(X VIA O) "
     "SELECT O, T, C + 1 AS D FOR O := BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB,
     {},
     "NOT-VALID-FOR-EVALUATION"},
    {"related without a join",
     "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), X := C * 10, T := RELATED(X) SELECT O, T "
     "FOR CROSS O := BIND_VALUES(ARRAY(1)), C := BIND_VALUES(ARRAY(7))",
     LanguageEnum::DUCKDB,
     {},
     "RELATED-BASE-REQUIRED"},
    // A lookup computes add= for each looked-up key alone: a window function there would be
    // computed over the looking-up rows, not over the related entity's own rows (RN of K = 5
    // would be 1 and 2 for two outer rows of 5), so it is refused ("window over a lookup"
    // keeps a window over the looked-up values in the outer query).
    // A lookup of an EXTEND ... ON result over the rows of another entity (payments, each
    // looking up its customer's count of orders bound under NESTED): the rows of a hand-written
    // SELECT p.id, (SELECT COUNT(*) FROM ords o WHERE o.customer = p.cust) FROM pays p.
    {"lookup of an extend on result over another entity's rows",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT FROM CSV(id,customer\n10,1\n11,2\n12,1)), "
     "O_CUST := ORDS[customer], C := ROW(CUST_ID AS cid), W := EXTEND(C WITH COUNT(*) AS n ON "
     "O_CUST = BASE[cid]), N := W[n], PAY_ID := INPUT(BIGINT), PAYS := INLINE_COLUMNS(id "
     "BIGINT BIND TO PAY_ID, cust BIGINT FROM CSV(id,cust\n1,1\n2,2\n3,4)), P_CUST := "
     "PAYS[cust], T := RELATED(N VIA P_CUST) SELECT PAY_ID, T FOR PAY_ID := "
     "BIND_VALUES(ARRAY(1, 2, 3)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) "
     "ORDER BY PAY_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2)}, {Value(2), Value(1)}, {Value(3), Value(0)}},
     {}},
    {"related lookup of a window function",
     "WITH K := INPUT(BIGINT), RN := ROW_NUMBER() OVER (ORDER BY K), J := INPUT(BIGINT), "
     "T := RELATED(RN VIA J) SELECT J, T FOR J := BIND_VALUES(ARRAY(5, 5, 7)), "
     "NESTED K := BIND_VALUES(ARRAY(5, 6, 7)) ORDER BY J",
     LanguageEnum::DUCKDB,
     {},
     "RELATED-LOOKUP-WINDOW"},
    {"related lookup of a feature over a partitioned window count",
     "WITH K := INPUT(BIGINT), G := K % 2, C := COUNT(*) OVER (PARTITION BY G), N := C + 0, "
     "J := INPUT(BIGINT), T := RELATED(N VIA J BIND TO K) SELECT J, T "
     "FOR J := BIND_VALUES(ARRAY(5)), NESTED K := BIND_VALUES(ARRAY(5, 6, 7)) ORDER BY J",
     LanguageEnum::DUCKDB,
     {},
     "RELATED-LOOKUP-WINDOW"},
    {"extend via a key of a window function of the bound entity",
     "WITH ORDER_ID := INPUT(BIGINT), CUST_ID := INPUT(BIGINT), CUSTS := INLINE_COLUMNS(id "
     "BIGINT BIND TO CUST_ID, v BIGINT FROM CSV(id,v\n1,5\n2,6\n3,7)), C_V := CUSTS[v], "
     "C_RN := RANK() OVER (ORDER BY C_V), O_ROW := ROW(ORDER_ID AS id, ORDER_ID - 9 AS cust), "
     "WX := EXTEND(O_ROW WITH C_RN AS rn VIA cust BIND TO CUST_ID) SELECT ORDER_ID, WX "
     "FOR ORDER_ID := BIND_VALUES(ARRAY(12, 12, 10)) ORDER BY ORDER_ID",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-VIA-WINDOW"},
    // Metaprogramming: CONST blocks and @-tokens evaluated before the request is parsed.
    {"eval const over a constant",
     "CONST X := 2 SELECT EVAL_CONST(X * 3 AS BIGINT) AS F",
     LanguageEnum::DUCKDB,
     {{Value(6)}},
     {}},
    // A DECIMAL is given the width and scale written after AS, its value rounded to that
    // scale as a cast would; its digits alone read back as DECIMAL(3,2) and DECIMAL(4,3).
    {"eval const of a decimal has the declared type",
     "CONST C := 1.25, D := 1.255 SELECT EVAL_CONST(C * 2 AS DECIMAL(10,2)) AS r, "
     "TYPEOF(EVAL_CONST(C * 2 AS DECIMAL(10,2))) AS t, EVAL_CONST(D AS DECIMAL(10,2)) AS u",
     LanguageEnum::DUCKDB,
     {{dec("2.50"), Value("DECIMAL(10,2)"), dec("1.26")}},
     {}},
    // A value the declared DECIMAL cannot hold, also once rounded to its scale, is refused as
    // the cast to it would be; the largest value it holds is kept.
    {"eval const of a decimal too wide for the declared type",
     "SELECT EVAL_CONST(12345.5 AS DECIMAL(4,2)) AS r",
     LanguageEnum::DUCKDB,
     {},
     "EVAL-CONST-TYPE-MISMATCH"},
    {"eval const of a decimal that rounds past the declared width",
     "SELECT EVAL_CONST(-99.995 AS DECIMAL(4,2)) AS r",
     LanguageEnum::DUCKDB,
     {},
     "EVAL-CONST-TYPE-MISMATCH"},
    {"eval const of the widest decimal the declared type holds",
     "SELECT EVAL_CONST(-99.994 AS DECIMAL(4,2)) AS r, EVAL_CONST(0.5 AS DECIMAL(3,0)) AS u",
     LanguageEnum::DUCKDB,
     {{dec("-99.99"), dec("1")}},
     {}},
    {"eval const under a dotted name beside one under a plain name",
     "CONST X := 2 WITH a.b := EVAL_CONST(X * 3 AS BIGINT), ab := EVAL_CONST(X + 1 AS BIGINT) "
     "SELECT a.b, ab",
     LanguageEnum::DUCKDB,
     {{Value(6), Value(3)}},
     {}},
    // The values of a FOR binding lie off the closure of the selection: an EVAL_CONST among
    // them is evaluated all the same, where it reached the SQL as a call no dialect has.
    {"eval const among the values of a binding",
     "CONST X := 2 WITH K := INPUT(BIGINT), J := INPUT(VARCHAR) SELECT K, J FOR (K, J) := "
     "BIND_VALUES(ARRAY(ROW(1, 'a'), ROW(EVAL_CONST(X * 3 AS BIGINT), EVAL_CONST('b' || 'c' AS "
     "VARCHAR)))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("a")}, {Value(6), Value("bc")}},
     {}},
    {"eval const as the value of a binding",
     "WITH K := INPUT(BIGINT) SELECT K FOR K := BIND_VALUE(EVAL_CONST(2 * 3 AS BIGINT))",
     LanguageEnum::DUCKDB,
     {{Value(6)}},
     {}},
    {"const block with literal tokens",
     "CONST A := 1, B := A + 1; SELECT @eval_as_literal(B * 2) AS x, @eval_as_literal(A) AS y, "
     "@eval_as_literal('it''s') AS z",
     LanguageEnum::DUCKDB,
     {{Value(4), Value(1), Value("it's")}},
     {}},
    {"const text spliced as query text",
     "CONST C := '1 + 2'; SELECT (@eval_as_text(C)) * 10 AS s, @eval_as_text(C) * 10 AS t",
     LanguageEnum::DUCKDB,
     {{Value(30), Value(21)}},
     {}},
    {"const date as a literal",
     "CONST D := DATE '2024-01-02'; SELECT CAST(@eval_as_literal(D) AS VARCHAR) AS s",
     LanguageEnum::DUCKDB,
     {{Value("2024-01-02")}},
     {}},
    // A DECIMAL constant keeps its declared width and scale, alone and inside an array; its
    // digits alone read back as DECIMAL(4,2) and DECIMAL(3,2).
    {"decimal constant as a literal keeps its declared type",
     "CONST C := CAST(12.34 AS DECIMAL(10,2)), A := ARRAY[CAST(1.5 AS DECIMAL(10,2))]; "
     "SELECT @eval_as_literal(C) AS v, TYPEOF(@eval_as_literal(C)) AS t, "
     "TYPEOF(@eval_as_literal(A)) AS u, TYPEOF(@eval_as_literal(C) * @eval_as_literal(C)) AS w",
     LanguageEnum::DUCKDB,
     {{dec("12.34"), Value("DECIMAL(10,2)"), Value("ARRAY<DECIMAL(10,2)>"),
       Value("DECIMAL(20,4)")}},
     {}},
    // A function typed by a signature over a generic T keeps the width and scale of its
    // DECIMAL argument, and the sum of an array is DECIMAL(38, s) as SUM's: a bare DECIMAL
    // was cast to DuckDB's DECIMAL(18, 3) (3.735 for 3.73456), and IF over the bare DECIMAL
    // of ABS was refused with the internal TYPE-WIDENING-PRECONDITION.
    {"a decimal result typed over a generic T keeps its argument's scale",
     "WITH A := ARRAY(1.23456, 2.5), B := ARRAY(0.125, NULL::DECIMAL(3,1), 10.5), D := 1.25, "
     "H := 2.125 SELECT ARRAY_SUM(A) AS s, TYPEOF(ARRAY_SUM(A)) AS t, ARRAY_SUM(B) AS sb, "
     "ARRAY_SUM(ARRAY(9.5, 9.5)) AS sw, ARRAY_MAX(A) AS mx, ARRAY_MIN(B) AS mn, "
     "IF(D > 1, ABS(D), H) AS i, COALESCE(ARRAY_MAX(B), D) AS c, GREATEST(ARRAY_MIN(A), H) AS g, "
     "ARRAY(ARRAY_MAX(A), D) AS ar, ARRAY_SUM(ARRAY_SORT(A)) AS ss",
     LanguageEnum::DUCKDB,
     {{dec("3.73456"), Value("DECIMAL(38,5)"), dec("10.625"), dec("19.0"), dec("2.5"),
       dec("0.125"), dec("1.25"), dec("10.5"), dec("2.125"),
       Value::list({dec("2.5"), dec("1.25")}), dec("3.73456")}},
     {}},
    // Only the arguments holding the result's letter give its width: ARRAY_LOOKUP returns an
    // element of its values, and took the key's DECIMAL (4,1 for 3,0; a DECIMAL(38, 30) key
    // made an array cast that DuckDB refused for 1234567890).
    {"a decimal lookup takes the width of its values, not of its key",
     "WITH K := 1.5, KS := ARRAY(1.5, 2.5), VS := ARRAY(CAST(100 AS DECIMAL(3,0)), "
     "CAST(200 AS DECIMAL(3,0))) SELECT ARRAY_LOOKUP(K, KS, VS) AS l, "
     "TYPEOF(ARRAY_LOOKUP(K, KS, VS)) AS t",
     LanguageEnum::DUCKDB,
     {{dec("100"), Value("DECIMAL(3,0)")}},
     {}},
    {"a decimal lookup in an array keeps its values' width beside a wide key",
     "WITH K := CAST(1.5 AS DECIMAL(38,30)), KS := ARRAY(CAST(1.5 AS DECIMAL(38,30))), "
     "VS := ARRAY(CAST(1234567890 AS DECIMAL(10,0))) SELECT ARRAY(ARRAY_LOOKUP(K, KS, VS)) AS a",
     LanguageEnum::DUCKDB,
     {{Value::list({dec("1234567890")})}},
     {}},
    // Widening at the 38-digit cap keeps the larger scale (DECIMAL(38, 0) with DECIMAL(38, 10)
    // is DECIMAL(38, 10)); DuckDB's own common type keeps the integer digits and dropped the
    // fraction (2 for 1.5, 1.12345679 for 1.1234567891), so the operand with more integer
    // digits is cast to the reported type. Searches compare in the widened type too (1.5 was
    // found at the place of 2).
    {"decimals at the width cap keep the wider scale through the calls that unify them",
     "WITH A := CAST(5 AS DECIMAL(38,0)), B := CAST(1.5 AS DECIMAL(38,10)), "
     "C := CAST(2 AS DECIMAL(38,0)), D := CAST(1 AS DECIMAL(38,0)), FL := TRUE "
     "SELECT IF(FL, B, A) AS r_if, CASE WHEN FL THEN B ELSE A END AS r_case, "
     "CASE FL WHEN TRUE THEN B ELSE A END AS r_value, COALESCE(B, A) AS r_coalesce, "
     "LEAST(B, C) AS r_least, GREATEST(B, D) AS r_greatest, CLAMP(B, D, A) AS r_clamp",
     LanguageEnum::DUCKDB,
     {{dec("1.5"), dec("1.5"), dec("1.5"), dec("1.5"), dec("1.5"), dec("1.5"), dec("1.5")}},
     {}},
    {"arrays of decimals at the width cap keep the wider scale",
     "WITH A := CAST(5 AS DECIMAL(38,0)), B := CAST(1.5 AS DECIMAL(38,10)), "
     "C := CAST(2 AS DECIMAL(38,0)) SELECT ARRAY(B, A) AS r_array, "
     "ARRAY_UNION(ARRAY(A), ARRAY(B)) AS r_union, ARRAY_INTERSECT(ARRAY(C), ARRAY(B)) AS r_both, "
     "ARRAY_EXCEPT(ARRAY(B), ARRAY(C)) AS r_except, ARRAY_POSITION(ARRAY(C), B) AS r_at, "
     "ARRAY_POSITION(ARRAY(B), C) AS r_at2",
     LanguageEnum::DUCKDB,
     {{Value::list({dec("1.5"), dec("5")}), Value::list({dec("1.5"), dec("5")}), Value::list({}),
       Value::list({dec("1.5")}), Value(), Value()}},
     {}},
    // CONTAINS takes an array of decimals (it was refused with FUNCTION-SIGNATURE-UNKNOWN_2), and
    // it and ARRAY_LOOKUP compare keys at the width cap in the widened type: 1.5 matched 2.
    {"searches of decimals compare at the width cap in the widened type",
     "WITH B := CAST(1.5 AS DECIMAL(38,10)), C := CAST(2 AS DECIMAL(38,0)) "
     "SELECT ARRAY_CONTAINS(ARRAY(1.5, 2.25), 2.25) AS r_in, ARRAY_CONTAINS(ARRAY(C), B) AS r_cap, "
     "ARRAY_CONTAINS(ARRAY(B), C) AS r_cap2, ARRAY_LOOKUP(B, ARRAY(C), ARRAY('x')) AS r_lookup, "
     "ARRAY_LOOKUP(B, ARRAY(C, B), ARRAY('x', 'y')) AS r_found",
     LanguageEnum::DUCKDB,
     {{Value(true), Value(false), Value(false), Value(), Value("y")}},
     {}},
    // Where the decimals of a search widen past the cap (DECIMAL(38, 0) beside DECIMAL(38, 37)),
    // the cast of the larger side to the widened type failed in DuckDB for any value over 9; the
    // element is compared in the elements' own type, and one that type cannot hold exactly
    // (0.5 among integers, a large integer among DECIMAL(38, 37)) is not found, even in an array
    // holding a NULL, which the failed cast of a TRY_CAST alone would have matched.
    {"searches past the width cap find what the elements' type holds",
     "WITH A := CAST(1 AS DECIMAL(38,0)), TEN := CAST(10 AS DECIMAL(38,0)), "
     "B := CAST(0.5 AS DECIMAL(38,37)), C := CAST(1 AS DECIMAL(38,37)), "
     "BIG := CAST('12345678901234567890' AS DECIMAL(38,0)), N := CAST(NULL AS DECIMAL(38,37)), "
     "NB := CAST(NULL AS DECIMAL(38,0)) "
     "SELECT ARRAY_POSITION(ARRAY(TEN), B) AS p_ten, ARRAY_POSITION(ARRAY(BIG, A), C) AS p_found, "
     "ARRAY_POSITION(ARRAY(BIG, A), B) AS p_fraction, ARRAY_POSITION(ARRAY(BIG, NB, A), N) AS p_null, "
     "ARRAY_POSITION(ARRAY(C, N), BIG) AS p_big, CONTAINS(ARRAY(BIG, A), B) AS c_fraction, "
     "CONTAINS(ARRAY(C, B), A) AS c_found, CONTAINS(ARRAY(C, N), BIG) AS c_big, "
     "ARRAY_LOOKUP(C, ARRAY(BIG, A), ARRAY('x', 'y')) AS l_found, "
     "ARRAY_LOOKUP(BIG, ARRAY(C, N), ARRAY('x', 'y')) AS l_big",
     LanguageEnum::DUCKDB,
     {{Value(), Value(2), Value(), Value(2), Value(), Value(false), Value(true), Value(false),
       Value("y"), Value()}},
     {}},
    // The same past the cap for the calls that keep or drop elements: ARRAY_REMOVE compares in the
    // array's type, and the set operations leave out of the other array the elements the result's
    // type cannot hold, as none of them can be a common element.
    {"removal and set operations past the width cap",
     "WITH A := CAST(1 AS DECIMAL(38,0)), B := CAST(0.5 AS DECIMAL(38,37)), "
     "C := CAST(1 AS DECIMAL(38,37)), BIG := CAST('12345678901234567890' AS DECIMAL(38,0)), "
     "NB := CAST(NULL AS DECIMAL(38,0)) "
     "SELECT ARRAY_REMOVE(ARRAY(BIG, A, NB), C) AS r_found, ARRAY_REMOVE(ARRAY(BIG, A), B) AS r_fraction, "
     "ARRAY_REMOVE(ARRAY(C, B), BIG) AS r_big, ARRAY_INTERSECT(ARRAY(BIG, A), ARRAY(C, B)) AS i_big, "
     "ARRAY_EXCEPT(ARRAY(C, B), ARRAY(BIG, A)) AS e_big",
     LanguageEnum::DUCKDB,
     {{Value::list({dec("12345678901234567890")}), Value::list({dec("1"), dec("12345678901234567890")}),
       Value::list({dec("0.5"), dec("1")}), Value::list({dec("1")}), Value::list({dec("0.5")})}},
     {}},
    // SLICE, ARRAYS_OVERLAP and CONTAINS_SEQUENCE take arrays of decimals and of timestamps,
    // ARRAY_SORT, ARRAY_MIN and ARRAY_MAX arrays of narrow integers, ARRAY_POSITION, ARRAY_REMOVE
    // and ARRAY_ROTATE arrays of timestamps: each was refused with FUNCTION-SIGNATURE-UNKNOWN_N.
    {"array functions over decimals, narrow integers and timestamps",
     "WITH DS := ARRAY(CAST(1.5 AS DECIMAL(5,2)), CAST(2.25 AS DECIMAL(5,2)), CAST(3 AS DECIMAL(5,2))), "
     "T1 := TIMESTAMP '2024-01-01 10:00:00', T2 := TIMESTAMP '2024-01-02 10:00:00.5', "
     "TS := ARRAY(T1, T2, T1), NS := ARRAY(CAST(3 AS INT), CAST(1 AS INT), CAST(2 AS INT)) "
     "SELECT SLICE(DS, 2) AS s_dec, TYPEOF(SLICE(DS, 1, 2)) AS s_type, SLICE(TS, 2, 1) = ARRAY(T2) AS s_ts, "
     "ARRAYS_OVERLAP(DS, ARRAY(2.25)) AS o_dec, ARRAYS_OVERLAP(TS, ARRAY(T2)) AS o_ts, "
     "CONTAINS_SEQUENCE(DS, ARRAY(2.25, 3.0)) AS q_dec, CONTAINS_SEQUENCE(DS, ARRAY(1.5, 3.0)) AS q_gap, "
     "CONTAINS_SEQUENCE(TS, ARRAY(T2, T1)) AS q_ts, ARRAY_SORT(NS) AS a_sort, "
     "TYPEOF(ARRAY_MAX(NS)) AS a_type, ARRAY_MAX(NS) AS a_max, ARRAY_MIN(NS) AS a_min, "
     "ARRAY_POSITION(TS, T2) AS p_ts, ARRAY_REMOVE(TS, T1) = ARRAY(T2) AS r_ts, "
     "ARRAY_ROTATE(TS, 1) = ARRAY(T2, T1, T1) AS o_rot",
     LanguageEnum::DUCKDB,
     {{Value::list({dec("2.25"), dec("3.00")}), Value("ARRAY<DECIMAL(5,2)>"),
       Value(true), Value(true), Value(true), Value(true), Value(false), Value(true),
       Value::list({Value(1), Value(2), Value(3)}), Value("INT"), Value(3), Value(1), Value(2),
       Value(true), Value(true)}},
     {}},
    // Past the cap the second array (the sequence) is compared in the first's element type: 0.5
    // overlapped 1, and a sequence holding a value the array's type cannot hold is found nowhere.
    {"overlap and sequences of decimals past the width cap",
     "WITH A := CAST(1 AS DECIMAL(38,0)), B := CAST(0.5 AS DECIMAL(38,37)), "
     "C := CAST(1 AS DECIMAL(38,37)), BIG := CAST('12345678901234567890' AS DECIMAL(38,0)), "
     "NB := CAST(NULL AS DECIMAL(38,0)), N := CAST(NULL AS DECIMAL(38,37)) "
     "SELECT ARRAYS_OVERLAP(ARRAY(BIG, A), ARRAY(C)) AS o_found, ARRAYS_OVERLAP(ARRAY(A), ARRAY(B)) AS o_fraction, "
     "ARRAYS_OVERLAP(ARRAY(C, B), ARRAY(BIG)) AS o_big, CONTAINS_SEQUENCE(ARRAY(BIG, A), ARRAY(C)) AS q_found, "
     "CONTAINS_SEQUENCE(ARRAY(A), ARRAY(B)) AS q_fraction, CONTAINS_SEQUENCE(ARRAY(NB, A), ARRAY(N, C)) AS q_null, "
     "CONTAINS_SEQUENCE(ARRAY(C, N), ARRAY(BIG)) AS q_big",
     LanguageEnum::DUCKDB,
     {{Value(true), Value(false), Value(false), Value(true), Value(false), Value(true), Value(false)}},
     {}},
    // A search of a TIMESTAMP among TIMESTAMPTZ elements compared them in the session's time zone,
    // which `=` refuses to do.
    {"searches of a time stamp among time stamps of the other kind",
     "WITH T := TIMESTAMP '2024-01-01 10:00:00', Z := CAST('2024-01-01 10:00:00+00' AS TIMESTAMPTZ) "
     "SELECT CONTAINS(ARRAY(Z), T) AS c",
     LanguageEnum::DUCKDB,
     {},
     "ARRAY-SEARCH-TIME-ZONE-MISMATCH"},
    // DuckDB takes only a constant percentile ("APPROXIMATE QUANTILE can only take constant
    // quantile parameters"): one that is no constant is refused when the SQL is written, as
    // QUANTILE_CONT's is.
    {"approximate percentile that is no constant",
     "SELECT ZIP(ARRAY[1, 2, 3, 4, 5] AS value).TRANSFORM(SELECT APPROX_PERCENTILE(value, "
     "value / 10.0)).UNWRAP_ONE() AS x",
     LanguageEnum::DUCKDB,
     {},
     "AGG-APPROX-PERCENTILE-PERCENTILE-NOT-SUPPORTED-DYNAMIC"},
    {"discrete quantile that is no constant",
     "SELECT ZIP(ARRAY[1, 2, 3, 4, 5] AS value).TRANSFORM(SELECT QUANTILE_DISC(value, "
     "value / 10.0)).UNWRAP_ONE() AS x",
     LanguageEnum::DUCKDB,
     {},
     "AGG-QUANTILE-DISC-QUANTILE-NOT-SUPPORTED-DYNAMIC"},
    {"percentiles written as constants",
     "WITH V := ZIP(ARRAY[1, 2, 3, 4, 5] AS value) SELECT V.TRANSFORM(SELECT "
     "APPROX_PERCENTILE(value, 0.25 * 2)).UNWRAP_ONE() AS a, V.TRANSFORM(SELECT "
     "QUANTILE_DISC(value, 0.5)).UNWRAP_ONE() AS d",
     LanguageEnum::DUCKDB,
     {{Value(3), Value(3)}},
     {}},
    // DuckDB compares rows field by field of one name and has no cast between a BIGINT and a
    // DATE: the SQL failed for every value ("Unimplemented type for cast (BIGINT -> DATE)").
    {"removal of a row no element can be compared with",
     "SELECT ARRAY_REMOVE(ARRAY(ROW(1 AS a, 'x' AS b), ROW(2 AS a, 'y' AS b)), "
     "ROW('x' AS b, DATE '2024-01-01' AS a)) AS r",
     LanguageEnum::DUCKDB,
     {},
     "ARRAY-REMOVE-ROW-SCHEMA-MISMATCH"},
    // Trino casts the element to the array's row type, pairing fields by position, so the same
    // element compiles there; BigQuery refuses removing rows on any element.
    {"trino removes a row whose fields pair by position",
     "SELECT ARRAY_REMOVE(ARRAY(ROW(1 AS a, DATE '2024-01-01' AS b)), "
     "ROW(1 AS b, DATE '2024-01-01' AS a)) AS r",
     LanguageEnum::TRINO,
     {},
     {}},
    {"bigquery refuses removing a row no element can be compared with",
     "SELECT ARRAY_REMOVE(ARRAY(ROW(1 AS a)), ROW(DATE '2024-01-01' AS a)) AS r",
     LanguageEnum::BIGQUERY,
     {},
     "ARRAY-REMOVE-NOT-SUPPORTED-DIALECT"},
    // Elements DuckDB can compare with the array's still answer: a NULL of no type, rows in
    // another field order, an integer beside a float, text beside a number, and rows whose
    // fields have other names (which equal none of the array's).
    {"removal of a NULL from rows and from arrays",
     "WITH A := INPUT(ARRAY<ROW<a BIGINT>>), B := INPUT(ARRAY<ARRAY<BIGINT>>) "
     "SELECT ARRAY_REMOVE(A, NULL) AS r, ARRAY_REMOVE(B, NULL) AS s "
     "FOR (A, B) := BIND_VALUES(ARRAY(ROW(ARRAY(ROW(1 AS a), ROW(2 AS a)) AS A, "
     "ARRAY(ARRAY(1), ARRAY(2)) AS B)))",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"a", Value(1)}}), Value::dict({{"a", Value(2)}})}),
       Value::list({Value::list({Value(1)}), Value::list({Value(2)})})}},
     {}},
    {"removal of rows and arrays the database compares",
     "WITH RS := ARRAY(ROW(1 AS a, 'x' AS b), ROW(2 AS a, 'y' AS b)) "
     "SELECT ARRAY_REMOVE(RS, ROW('x' AS b, 1 AS a)) AS r_order, "
     "ARRAY_REMOVE(RS, ROW(CAST(2 AS DOUBLE) AS a, 'y' AS b)) AS r_float, "
     "ARRAY_REMOVE(RS, ROW('1' AS a, 'x' AS b)) AS r_text, "
     "ARRAY_REMOVE(ARRAY(ARRAY(1, 2), ARRAY(3)), ARRAY(CAST(3 AS DOUBLE))) AS r_nested, "
     "ARRAY_REMOVE(ARRAY(ROW(1 AS a), ROW(2 AS a)), ROW(1 AS z)) AS r_names",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"a", Value(2)}, {"b", Value("y")}})}),
       Value::list({Value::dict({{"a", Value(1)}, {"b", Value("x")}})}),
       Value::list({Value::dict({{"a", Value(2)}, {"b", Value("y")}})}),
       Value::list({Value::list({Value(1), Value(2)})}),
       Value::list({Value::dict({{"a", Value(1)}}), Value::dict({{"a", Value(2)}})})}},
     {}},
    // Two arrays whose elements are compared with each other are refused alike: ARRAYS_OVERLAP
    // and CONTAINS_SEQUENCE compared them in the session's time zone.
    {"overlap of time stamps of the other kind",
     "WITH T := TIMESTAMP '2024-01-01 10:00:00', Z := CAST('2024-01-01 10:00:00+00' AS TIMESTAMPTZ) "
     "SELECT ARRAYS_OVERLAP(ARRAY(T), ARRAY(Z)) AS o",
     LanguageEnum::DUCKDB,
     {},
     "ARRAY-SEARCH-TIME-ZONE-MISMATCH"},
    {"sequence of time stamps of the other kind",
     "WITH T := TIMESTAMP '2024-01-01 10:00:00', Z := CAST('2024-01-01 10:00:00+00' AS TIMESTAMPTZ) "
     "SELECT CONTAINS_SEQUENCE(ARRAY(Z, Z), ARRAY(T)) AS q",
     LanguageEnum::DUCKDB,
     {},
     "ARRAY-SEARCH-TIME-ZONE-MISMATCH"},
    // Time stamps of the two kinds inside arrays and rows are compared alike, by ARRAY_REMOVE
    // too; arrays and rows of time stamps of one kind still answer.
    {"overlap of nested time stamps of the other kind",
     "WITH T := TIMESTAMP '2024-01-01 10:00:00', Z := CAST('2024-01-01 10:00:00+00' AS TIMESTAMPTZ) "
     "SELECT ARRAYS_OVERLAP(ARRAY(ARRAY(T)), ARRAY(ARRAY(Z))) AS o",
     LanguageEnum::DUCKDB,
     {},
     "ARRAY-SEARCH-TIME-ZONE-MISMATCH"},
    {"sequence of rows of time stamps of the other kind",
     "WITH T := TIMESTAMP '2024-01-01 10:00:00', Z := CAST('2024-01-01 10:00:00+00' AS TIMESTAMPTZ) "
     "SELECT CONTAINS_SEQUENCE(ARRAY(ROW(Z AS a, 1 AS b)), ARRAY(ROW(T AS a, 1 AS b))) AS q",
     LanguageEnum::DUCKDB,
     {},
     "ARRAY-SEARCH-TIME-ZONE-MISMATCH"},
    {"removal of a row of a time stamp of the other kind",
     "WITH T := TIMESTAMP '2024-01-01 10:00:00', Z := CAST('2024-01-01 10:00:00+00' AS TIMESTAMPTZ) "
     "SELECT ARRAY_REMOVE(ARRAY(ROW(T AS a)), ROW(Z AS a)) AS r",
     LanguageEnum::DUCKDB,
     {},
     "ARRAY-SEARCH-TIME-ZONE-MISMATCH"},
    {"searches of nested time stamps of one kind",
     "WITH T := TIMESTAMP '2024-01-01 10:00:00', U := TIMESTAMP '2024-01-02 10:00:00' "
     "SELECT ARRAYS_OVERLAP(ARRAY(ARRAY(T), ARRAY(U)), ARRAY(ARRAY(U))) AS o, "
     "CONTAINS_SEQUENCE(ARRAY(ROW(T AS a), ROW(U AS a)), ARRAY(ROW(U AS a))) AS q, "
     "ARRAY_LENGTH(ARRAY_REMOVE(ARRAY(ROW(T AS a), ROW(U AS a)), ROW(T AS a))) AS n",
     LanguageEnum::DUCKDB,
     {{Value(true), Value(true), Value(1)}},
     {}},
    // SLICE_END of decimals and time stamps and ARRAY_DISTINCT of narrow integers were refused
    // with FUNCTION-SIGNATURE-UNKNOWN_N.
    {"slices and distinct elements of decimals, time stamps and narrow integers",
     "WITH DS := ARRAY(CAST(1.5 AS DECIMAL(5,2)), CAST(2.25 AS DECIMAL(5,2)), CAST(3 AS DECIMAL(5,2))), "
     "T1 := TIMESTAMP '2024-01-01 10:00:00', T2 := TIMESTAMP '2024-01-02 10:00:00.5', "
     "NS := ARRAY(CAST(3 AS TINYINT), CAST(1 AS TINYINT), CAST(3 AS TINYINT)), "
     "SS := ARRAY(CAST(2 AS SMALLINT), CAST(2 AS SMALLINT)) "
     "SELECT SLICE_END(DS, 2, 3) AS s_dec, SLICE_END(ARRAY(T1, T2), 2, 2) = ARRAY(T2) AS s_ts, "
     "DS[1:3:2] AS s_step, ARRAY_DISTINCT(NS) AS d_tiny, TYPEOF(ARRAY_DISTINCT(NS)) AS d_type, "
     "ARRAY_DISTINCT(SS) AS d_small",
     LanguageEnum::DUCKDB,
     {{Value::list({dec("2.25"), dec("3.00")}), Value(true),
       Value::list({dec("1.50"), dec("3.00")}), Value::list({Value(1), Value(3)}),
       Value("ARRAY<TINYINT>"), Value::list({Value(2)})}},
     {}},
    // DuckDB takes the remainder of decimals whose common type passes the cap in DOUBLEs (0.0 for
    // 1); those operands are given in the widened DECIMAL(38, 10), and no other remainder is cast.
    {"remainder of decimals past the width cap",
     "WITH A := CAST(1 AS DECIMAL(38,0)), B := CAST(1.5 AS DECIMAL(38,10)), "
     "L := CAST('12345678901234567890124' AS DECIMAL(38,0)) "
     "SELECT A % B AS r_op, MOD(L, B) AS r_fn",
     LanguageEnum::DUCKDB,
     {{dec("1"), dec("1")}},
     {}},
    // A value that the widened type cannot hold beside one it holds: a divisor larger than the
    // dividend leaves the dividend, and a NULL divisor gives NULL (a cast of each operand to
    // the widened type failed in the database).
    {"remainder of decimals past the width cap of a value the widened type cannot hold",
     "WITH D := CAST(10 AS DECIMAL(20,0)), B := CAST(0.5 AS DECIMAL(38,37)), "
     "N := NULL(DECIMAL(38,37)) SELECT B % D AS r_larger, D % N AS r_null",
     LanguageEnum::DUCKDB,
     {{dec("0.5"), Value()}},
     {}},
    // An array of TO_UNIXTIME's seconds was cast to DuckDB's bare DECIMAL, DECIMAL(18, 3), which
    // dropped the microseconds; an element type holding a DECIMAL without width and scale is not
    // cast to.
    {"arrays of seconds since the epoch keep the microseconds",
     "WITH T := TIMESTAMP '2024-03-15 10:00:00.123456' "
     "SELECT ARRAY(TO_UNIXTIME(T)) AS a, ARRAY(ROW(TO_UNIXTIME(T) AS s)) AS r",
     LanguageEnum::DUCKDB,
     {{Value::list({Value(1710496800.123456)}),
       Value::list({Value::dict({{"s", Value(1710496800.123456)}})})}},
     {}},
    // DuckDB compares DECIMAL(38, 0) with DECIMAL(38, 37) in DECIMAL(38, 37), to which a value
    // of 10 or more cannot be cast: every comparison of BIG failed at run time. A value the
    // widened type cannot hold equals nothing of it and orders by its sign; NULLs stay NULL.
    {"comparisons of decimals past the width cap",
     "WITH BIG := CAST('12345678901234567890' AS DECIMAL(38,0)), NEG := "
     "CAST('-12345678901234567890' AS DECIMAL(38,0)), A := CAST(1 AS DECIMAL(38,0)), C := "
     "CAST(1 AS DECIMAL(38,37)), N := CAST(NULL AS DECIMAL(38,37)), H := CAST(0.5 AS "
     "DECIMAL(38,37)) SELECT BIG = C AS eq, BIG > C AS gt, C < BIG AS lt2, NEG < C AS neg_lt, "
     "BIG <> C AS ne, A = C AS a_eq, A >= C AS a_ge, BIG = N AS eq_null, BIG IN (C) AS in1, "
     "BIG IN (N, C) AS in_null, A IN (C) AS a_in, NEG NOT IN (C) AS nin, BIG BETWEEN C AND C "
     "AS bt, NEG NOT BETWEEN C AND C AS nbt, A BETWEEN C AND BIG AS a_bt, BIG IS DISTINCT FROM "
     "N AS dist, BIG IS NOT DISTINCT FROM C AS ndist, H < A < BIG AS chain",
     LanguageEnum::DUCKDB,
     {{Value(false), Value(true), Value(true), Value(true), Value(true), Value(true), Value(true),
       Value(), Value(false), Value(), Value(true), Value(true), Value(false), Value(true),
       Value(true), Value(true), Value(false), Value(true)}},
     {}},
    // A builder that casts its result to the reported type wrote TO_UNIXTIME's DECIMAL as
    // DuckDB's bare DECIMAL, DECIMAL(18, 3): the microseconds were lost. It is written DOUBLE.
    {"casts to types holding seconds since the epoch keep the microseconds",
     "WITH T := TIMESTAMP '2024-03-15 10:00:00.123456' "
     "SELECT ARRAY_ROTATE(ARRAY(TO_UNIXTIME(T)), 1) AS a, SLICE(ARRAY(TO_UNIXTIME(T)), 1, 1) AS s, "
     "ARRAY_ROTATE(ARRAY(ROW(TO_UNIXTIME(T) AS s)), 1) AS r",
     LanguageEnum::DUCKDB,
     {{Value::list({Value(1710496800.123456)}), Value::list({Value(1710496800.123456)}),
       Value::list({Value::dict({{"s", Value(1710496800.123456)}})})}},
     {}},
    // An integer is compared with a DECIMAL as the DECIMAL that holds its type (BIGINT's
    // DECIMAL(19, 0)): beside DECIMAL(38, 37) DuckDB could not cast 12 and every row failed.
    {"comparisons of integers with decimals past the width cap",
     "WITH K := 12, I := CAST(-12 AS INT), C := CAST(1 AS DECIMAL(38,37)), "
     "D := CAST(2.5 AS DECIMAL(10,2)) SELECT K = C AS eq, K > C AS gt, I < C AS lt, "
     "K IN (C) AS inl, K BETWEEN C AND C AS bt, K = D AS kd",
     LanguageEnum::DUCKDB,
     {{Value(false), Value(true), Value(true), Value(false), Value(false), Value(false)}},
     {}},
    // GREATEST and LEAST cast every operand to the widened DECIMAL(38, 37), which failed for a
    // value it cannot hold even where another operand is the answer; the operands are compared
    // as the comparisons compare them, and only the answer is cast.
    {"greatest and least of decimals past the width cap",
     "WITH BIG := CAST('12345678901234567890' AS DECIMAL(38,0)), NEG := "
     "CAST('-12345678901234567890' AS DECIMAL(38,0)), A := CAST(1 AS DECIMAL(38,0)), "
     "NB := CAST(NULL AS DECIMAL(38,0)), C := CAST(1.5 AS DECIMAL(38,37)) "
     "SELECT GREATEST(NEG, C) AS g_neg, LEAST(BIG, C) AS l_big, LEAST(C, BIG, A) AS l_three, "
     "GREATEST(A, C, NEG) AS g_three, GREATEST(C, NB) AS g_null, LEAST(A, C) AS l_fit, "
     "GREATEST(C, C) AS g_tie",
     LanguageEnum::DUCKDB,
     {{dec("1.5"), dec("1.5"), dec("1"), dec("1.5"), Value(), dec("1"), dec("1.5")}},
     {}},
    // The remainder of an integer and such a DECIMAL was taken in DOUBLEs (3 % 0.7 gave
    // 0.20000000000000018): the integer is taken as the DECIMAL that holds its type, as the
    // comparisons take it, and both are given in the widened type.
    {"remainders of integers beside decimals past the width cap",
     "WITH K := 3, I := CAST(-3 AS INT), T := 12, C := CAST(0.7 AS DECIMAL(38,37)), "
     "W := CAST(2 AS DECIMAL(38,37)) SELECT K % C AS r_small, I % C AS r_neg, C % T AS r_larger, "
     "MOD(T, W) AS r_whole, TYPEOF(K % C) AS r_type",
     LanguageEnum::DUCKDB,
     {{dec("0.2"), dec("-0.2"), dec("0.7"), dec("0"), Value("DECIMAL(38,37)")}},
     {}},
    // Past the cap the remainder cast BIG to DECIMAL(38, 37) and failed. A dividend outside it
    // is divided in its own type where the divisor is exact there; a divisor outside it is
    // larger than the dividend, which is the remainder.
    {"remainders past the width cap of values the widened type cannot hold",
     "WITH BIG := CAST('12345678901234567890' AS DECIMAL(38,0)), NEG := "
     "CAST('-12345678901234567890' AS DECIMAL(38,0)), A := CAST(9 AS DECIMAL(38,0)), C := "
     "CAST(7 AS DECIMAL(38,37)), H := CAST(1.5 AS DECIMAL(38,37)), S := CAST(-0.5 AS "
     "DECIMAL(38,37)), NB := CAST(NULL AS DECIMAL(38,0)) SELECT MOD(BIG, C) AS m, NEG % C AS "
     "m_neg, MOD(A, H) AS m_fit, MOD(S, BIG) AS m_div, MOD(H, A) AS m_div_fit, MOD(NB, C) AS "
     "m_null",
     LanguageEnum::DUCKDB,
     {{dec("1"), dec("-1"), dec("0"), dec("-0.5"), dec("1.5"), Value()}},
     {}},
    // TO_UNIXTIME's DECIMAL has no width and scale (its seconds are the database's own number):
    // beside a sized DECIMAL it was the internal TYPE-WIDENING-PRECONDITION.
    {"seconds since the epoch beside a sized decimal",
     "WITH T := TIMESTAMP '2024-03-15 10:00:00.5', FL := TRUE "
     "SELECT IF(FL, TO_UNIXTIME(T), 1.5) AS r",
     LanguageEnum::DUCKDB,
     {},
     "TYPE-DECIMAL-WITHOUT-SCALE"},
    // The remainder's type is narrower than its left operand (DECIMAL(10,2) % DECIMAL(5,3) is
    // DECIMAL(5,3)): casting the left operand to it was refused by DuckDB for 123.45 and 12345.
    {"remainder narrower than its left operand",
     "WITH P := CAST(123.45 AS DECIMAL(10,2)), A := CAST(12345 AS DECIMAL(10,2)), "
     "B := CAST(7 AS DECIMAL(5,3)), L := CAST('12345678901234567890' AS DECIMAL(30,0)) "
     "SELECT MOD(P, 1.0) AS frac, MOD(A, B) AS r, A % B AS o, MOD(L, CAST(7 AS DECIMAL(3,1))) AS big",
     LanguageEnum::DUCKDB,
     {{dec("0.45"), dec("4.000"), dec("4.000"), dec("1.0")}},
     {}},
    // Near the cap (30 integer digits beside a scale of 10) DuckDB kept 8 digits after the
    // point, inside rows and arrays too.
    {"decimals near the width cap keep their scale inside rows and arrays",
     "WITH P := CAST(5 AS DECIMAL(30,0)), Q := CAST(1.1234567891 AS DECIMAL(20,10)), FL := TRUE "
     "SELECT IF(FL, Q, P) AS r_if, ARRAY(ROW(Q AS x), ROW(P AS x)) AS r_rows, "
     "IF(FL, ARRAY(Q), ARRAY(P)) AS r_arrays",
     LanguageEnum::DUCKDB,
     {{dec("1.1234567891"),
       Value::list({Value::dict({{"x", dec("1.1234567891")}}), Value::dict({{"x", dec("5")}})}),
       Value::list({dec("1.1234567891")})}},
     {}},
    // ARRAY_COUNT (ARRAY_LENGTH, CARDINALITY) and ARRAY_REVERSE take an array of any element
    // type: those of decimals, narrow integers, floats, timestamps and intervals were refused
    // with FUNCTION-SIGNATURE-UNKNOWN_2. The reversed decimals keep their width and scale.
    {"array count and reverse over every element type",
     "WITH DS := ARRAY(1.5, 2.25), TZ := ARRAY(CAST('2020-01-01 10:00:00+05' AS TIMESTAMPTZ)) "
     "SELECT ARRAY_LENGTH(DS) AS n_dec, ARRAY_REVERSE(DS) AS r_dec, "
     "TYPEOF(ARRAY_REVERSE(DS)) AS t_dec, "
     "CARDINALITY(ARRAY(TIMESTAMP '2020-01-01 00:00:00', TIMESTAMP '2020-01-02 00:00:00')) "
     "AS n_ts, ARRAY_COUNT(ARRAY(CAST(1 AS INT), CAST(2 AS INT), CAST(3 AS INT))) AS n_int, "
     "ARRAY_REVERSE(ARRAY(CAST(1 AS SMALLINT), CAST(2 AS SMALLINT))) AS r_small, "
     "ARRAY_LENGTH(ARRAY[INTERVAL '1 day', INTERVAL '2 hours']) AS n_interval, "
     "TYPEOF(ARRAY_REVERSE(TZ)) AS t_tz, "
     "ARRAY_REVERSE(TZ)[1] = CAST('2020-01-01 05:00:00+00' AS TIMESTAMPTZ) AS r_tz",
     LanguageEnum::DUCKDB,
     {{Value(2), Value::list({dec("2.25"), dec("1.5")}), Value("ARRAY<DECIMAL(3,2)>"), Value(2),
       Value(3), Value::list({Value(2), Value(1)}), Value(2), Value("ARRAY<TIMESTAMPTZ>"),
       Value(true)}},
     {}},
    // TO_UNIXTIME is the database's seconds as it computes them: typed as a DECIMAL of six places,
    // its value was cast to one and showed the DOUBLE's noise as exact digits (1710496800123456.061440).
    {"seconds since the epoch scaled to microseconds",
     "WITH T := TIMESTAMP '2024-03-15 10:00:00.123456' SELECT TO_UNIXTIME(T) * 1000000 AS us",
     LanguageEnum::DUCKDB,
     {{Value(1710496800123456.0)}},
     {}},
    {"eval as text of a number",
     "CONST C := 3; SELECT @eval_as_text(C) AS s",
     LanguageEnum::DUCKDB,
     {},
     "META-EVAL-AS-TEXT-NOT-VARCHAR"},
    // FORMAT: one row holding the canonical text of the statement.
    {"format a selection",
     "FORMAT WITH Base := 1 SELECT Doubled := ABS(Base), 'x' AS Label ORDER BY Doubled DESC",
     LanguageEnum::DUCKDB,
     {{Value("WITH\n    base := 1\nSELECT\n    doubled := ABS(base),\n    label := 'x'\n"
             "ORDER BY doubled DESC\n;")}},
     {}},
    // A star item names no feature: it is written back as the request wrote it, where its
    // text was looked up as a feature name and refused with an internal error.
    {"format a namespace star",
     "FORMAT SELECT Lu.a.*, 2 AS x",
     LanguageEnum::DUCKDB,
     {{Value("SELECT\n    lu.a.*,\n    x := 2\n;")}},
     {}},
    // FORMAT writes the text back and resolves no name: a selected reference to a feature the
    // request does not define, and a definition or reference through a USE alias, read as
    // written, where the formatter looked them up in the registry and refused them.
    {"format a reference to a stored feature",
     "FORMAT SELECT a.b, 1 AS c",
     LanguageEnum::DUCKDB,
     {{Value("SELECT\n    a.b,\n    c := 1\n;")}},
     {}},
    // A comment at such a reference is kept among the comments of no definite place, where
    // it was dropped with the reference's feature, which the request does not hold.
    {"format a comment at a reference to a stored feature",
     "FORMAT SELECT a.b -- note\n, c := 1 /* end */",
     LanguageEnum::DUCKDB,
     {{Value("SELECT\n    a.b,\n    c := 1 /* end */\n    -- unrecognized comments\n    -- note\n;")}},
     {}},
    // FORMAT of that output gives it again: the block's header, read back with the comments
    // under it as one comment of no definite place, was printed once more each time, and
    // the comments under it lost their indent.
    {"format the output holding comments of no definite place",
     "FORMAT SELECT\n    a.b,\n    c := 1 /* end */\n    -- unrecognized comments\n    -- note\n;",
     LanguageEnum::DUCKDB,
     {{Value("SELECT\n    a.b,\n    c := 1 /* end */\n    -- unrecognized comments\n    -- note\n;")}},
     {}},
    // A comment of the request's own with the header's text, alone on its line, is kept.
    {"format a comment of no definite place written as the block's header",
     "FORMAT SELECT 1 AS a /* x */ -- y\n -- unrecognized comments\n",
     LanguageEnum::DUCKDB,
     {{Value("SELECT\n    a := 1 /* x */ -- y\n    -- unrecognized comments\n    -- unrecognized "
             "comments\n;")}},
     {}},
    {"format the output holding a block comment of no definite place",
     "FORMAT SELECT\n    a.b,\n    c := 1\n    -- unrecognized comments\n    /* blk\n  x */\n;",
     LanguageEnum::DUCKDB,
     {{Value("SELECT\n    a.b,\n    c := 1\n    -- unrecognized comments\n    /* blk\n  x */\n;")}},
     {}},
    {"format names written through a use alias",
     "FORMAT USE lu.n AS _n; WITH _n.q := 3, _n.r := _n.q * 2 SELECT _n.q, _n.y, "
     "_n.v := _n.r + 1 ORDER BY _n.v",
     LanguageEnum::DUCKDB,
     {{Value("USE lu.n AS _n;\nWITH\n    _n.q := 3,\n    _n.r := _n.q * 2\nSELECT\n    _n.q,\n"
             "    _n.y,\n    _n.v := _n.r + 1\nORDER BY _n.v\n;")}},
     {}},
    {"format one selected reference under use",
     "FORMAT USE lu.n; SELECT y",
     LanguageEnum::DUCKDB,
     {{Value("USE lu.n;\nSELECT\n    y\n;")}},
     {}},
    {"format the star of two tables",
     "FORMAT SELECT * FROM a, b",
     LanguageEnum::DUCKDB,
     {{Value("SELECT\n    *\nFROM\n    A,\n    B\n;")}},
     {}},
    // EXTEND: base rows widened by features computed per row (VIA ... BIND TO), or by
    // aggregates of FOR-bound rows grouped on the bound key; over a ROW and over each row of
    // an ARRAY(ROW) (an empty array stays empty). The tree road of EXTEND is built apart.
    {"extend a row by a feature of its key",
     "WITH C := INPUT(BIGINT), NAME := CONCAT('n', C::VARCHAR), O := ROW(1 AS id, 7 AS "
     "customer_id), W := EXTEND(O WITH NAME AS customer_name VIA customer_id BIND TO C) SELECT W",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"id", Value(1)}, {"customer_id", Value(7)}, {"customer_name", Value("n7")}})}},
     {},
     "default",
     SqlEmitter::JINJA},
    {"extend each row of an array in order",
     "WITH C := INPUT(BIGINT), D := C * 10, O := ARRAY[ROW(1 AS id, 8 AS k), ROW(2 AS id, 7 AS "
     "k)], W := EXTEND(O WITH D AS tenfold VIA k BIND TO C) SELECT W",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"id", Value(1)}, {"k", Value(8)}, {"tenfold", Value(80)}}),
                    Value::dict({{"id", Value(2)}, {"k", Value(7)}, {"tenfold", Value(70)}})})}},
     {},
     "default",
     SqlEmitter::JINJA},
    // The inner query of an EXTEND is written under a WITH of its own inside a CTE of the
    // outer query: a CTE of it named like the outer CTE it reads its rows from (here both
    // after the selected AB) would hide that CTE.
    {"extend beside a selected alias naming the layer the extend reads",
     "WITH PID := INPUT(BIGINT), P := INLINE_COLUMNS(id BIGINT BIND TO PID, price BIGINT FROM "
     "CSV(id,price\n1,10\n2,20)), PR := P[price], LID := INPUT(BIGINT), LR := ROW(LID AS id, "
     "LID + 0 AS product), W := EXTEND(LR WITH PR AS price VIA product BIND TO PID), AMT := "
     "W[price] SELECT LID, AMT, LID AS AB FOR LID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY LID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(10), Value(1)}, {Value(2), Value(20), Value(2)}, {Value(3), Value(), Value(3)}},
     {}},
    // A literal added by EXTEND is added as its value, as the same literal in parentheses is,
    // where it was looked up as a feature named by its text (REGISTRY-FEATURE-NOT-FOUND
    // "Feature '1'", at no place).
    {"extend by literals beside a feature of the key",
     "WITH C := INPUT(BIGINT), R := ARRAY[ROW(3 AS k), ROW(4 AS k)], W := R.EXTEND(1 AS t, "
     "C * 2 AS d, s := 'x', -1 AS m, DATE '2020-01-02' AS dt VIA k BIND TO C) SELECT W",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"k", Value(3)}, {"t", Value(1)}, {"d", Value(6)},
                                 {"s", Value("x")}, {"m", Value(-1)},
                                 {"dt", Value(pycompat::Date{2020, 1, 2})}}),
                    Value::dict({{"k", Value(4)}, {"t", Value(1)}, {"d", Value(8)},
                                 {"s", Value("x")}, {"m", Value(-1)},
                                 {"dt", Value(pycompat::Date{2020, 1, 2})}})})}},
     {}},
    // A constant base row (written so, or made so by a VARIANT that replaces the feature it
    // is built from) is computed in the layer of the keys, which the inner query reads its
    // fields from: the tree road's column pruning dropped it there, and DuckDB found no
    // table of that name.
    {"extend of a constant row by a feature of its key",
     "WITH C := INPUT(BIGINT), D := C * 10, K := INPUT(BIGINT), R := ROW(3 AS k), "
     "W := EXTEND(R WITH D AS tenfold VIA k BIND TO C) SELECT K, W[tenfold] AS T "
     "FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(30)}, {Value(2), Value(30)}},
     {}},
    // A refusal of a feature beside the base that stops the typing of the request (an array
    // of bindings with an untyped NULL) is raised as it is without the EXTEND, where the base
    // left untyped was refused as EXTEND-WRONG-BASE of type UNKNOWN.
    {"extend via beside bindings refused for an untyped null",
     "WITH K := INPUT(BIGINT), R := ROW(K AS k), W := EXTEND(R WITH K + 1 AS j VIA k BIND TO K) "
     "SELECT K, W FOR K := BIND_VALUES(ARRAY(1, NULL))",
     LanguageEnum::DUCKDB,
     {},
     "ARRAY-CONSTRUCTOR-MIXED-TYPES"},
    // A bound feature left untyped because a refusal beside it stopped the typing (a function
    // the dialect does not have, read by the added feature) gives that refusal, where the key
    // was refused as EXTEND-BINDING-TYPE-MISMATCH against a bound feature of type UNKNOWN.
    {"extend via a key beside a function the dialect lacks",
     "WITH C_ID := INPUT(BIGINT), O_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND "
     "TO O_ID, cust BIGINT, amt BIGINT FROM CSV(id,cust,amt\n10,1,5)), O_CUST := ORDS[cust], "
     "O_AMT := ORDS[amt], B := ROW(C_ID AS k), TOP := ARRAY_AGG(O_AMT) GROUP BY O_CUST, W := "
     "EXTEND(B WITH TOP AS t VIA k BIND TO O_CUST) SELECT C_ID, W FOR C_ID := "
     "BIND_VALUES(ARRAY(1)), NESTED O_ID := BIND_VALUES(ARRAY(10))",
     LanguageEnum::BIGQUERY,
     {},
     "FUNCTION-NOT-AVAILABLE_2"},
// Orders of customers 1 and 2, and a base row that is NULL for customer 2.
// Regions 100, 200 and 300 (300 with no customer), customers of regions 100 and 200, and
// their orders (order 14's customer is unknown).
#define LOOKUP_IN_ON                                                                            \
  "WITH REGION_ID := INPUT(BIGINT), RR := ROW(REGION_ID AS rid), CUST_ID := INPUT(BIGINT), "    \
  "CUSTS := INLINE_COLUMNS(id BIGINT BIND TO CUST_ID, name VARCHAR, region BIGINT FROM "        \
  "CSV(id,name,region\n1,ann,100\n2,bob,200\n4,dan,100)), C_NAME := CUSTS[name], C_REGION "      \
  ":= CUSTS[region], ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND TO "      \
  "ORDER_ID, cust BIGINT, amt BIGINT FROM CSV(id,cust,amt\n10,1,5\n11,1,7\n12,2,9\n14,9,8\n"   \
  "15,1,5\n16,4,2)), O_CUST := ORDS[cust], O_AMT := ORDS[amt], "
#define LOOKUP_IN_ON_ROWS                                                                       \
  ", S := W[s] SELECT REGION_ID, S FOR REGION_ID := BIND_VALUES(ARRAY(100, 200, 300)), NESTED " \
  "ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12, 14, 15, 16)) ORDER BY REGION_ID"
#define NULL_BASE_ROW                                                                           \
  "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "      \
  "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"    \
  "11,1,7\n12,2,9)), O_AMT := ORDERS[amt], O_CUST := ORDERS[customer], C := CASE WHEN "         \
  "CUST_ID = 2 THEN NULL::ROW<cid BIGINT> ELSE ROW(CUST_ID AS cid) END, "
#define NULL_BASE_ROWS                                                                          \
  " SELECT CUST_ID, W, W IS NULL AS wn FOR CUST_ID := BIND_VALUES(ARRAY(1, 2, 3)), NESTED "     \
  "ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY CUST_ID"
    // A NULL base row is extended to NULL, as a NULL row of fields picked by name stays NULL,
    // on the road without aggregation, with an aggregate read through VIA and with an ON
    // join: the row was rebuilt from the base's fields with no test of the base itself, so
    // that it came out as a row of NULLs (its added fields NULL too).
    {"extend via of a null row",
     NULL_BASE_ROW "W := EXTEND(C WITH CUST_ID * 10 AS t VIA cid BIND TO CUST_ID)" NULL_BASE_ROWS,
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"cid", Value(1)}, {"t", Value(10)}}), Value(false)},
      {Value(2), Value(), Value(true)},
      {Value(3), Value::dict({{"cid", Value(3)}, {"t", Value(30)}}), Value(false)}},
     {}},
    {"extend via an aggregate of a null row",
     NULL_BASE_ROW "T := SUM(O_AMT) GROUP BY O_CUST, W := EXTEND(C WITH T AS t VIA cid BIND TO "
     "O_CUST)" NULL_BASE_ROWS,
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"cid", Value(1)}, {"t", Value(12)}}), Value(false)},
      {Value(2), Value(), Value(true)},
      {Value(3), Value::dict({{"cid", Value(3)}, {"t", Value()}}), Value(false)}},
     {}},
    {"extend on of a null row",
     NULL_BASE_ROW "W := EXTEND(C WITH SUM(O_AMT) AS t ON O_CUST = BASE[cid])" NULL_BASE_ROWS,
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"cid", Value(1)}, {"t", Value(12)}}), Value(false)},
      {Value(2), Value(), Value(true)},
      {Value(3), Value::dict({{"cid", Value(3)}, {"t", Value()}}), Value(false)}},
     {}},
    // A lookup written in the ON text reads its looked-up value and the key it binds at the
    // looked-up rows: that key (CUST_ID) was taken for a key of the outer rows, so that the
    // request was refused as leaving it unbound, while the same lookup named outside the
    // EXTEND compiled.
    {"extend on with a lookup written in the on text",
     LOOKUP_IN_ON "W := EXTEND(RR WITH SUM(O_AMT) AS s ON RELATED(C_REGION VIA O_CUST BIND TO "
     "CUST_ID) = BASE[rid])" LOOKUP_IN_ON_ROWS,
     LanguageEnum::DUCKDB,
     {{Value(100), Value(19)}, {Value(200), Value(9)}, {Value(300), Value()}},
     {}},
    {"extend on with a chained lookup written in the on text",
     LOOKUP_IN_ON "W := EXTEND(RR WITH SUM(O_AMT) AS s ON O_CUST.RELATED(C_REGION BIND TO "
     "CUST_ID) = BASE[rid])" LOOKUP_IN_ON_ROWS,
     LanguageEnum::DUCKDB,
     {{Value(100), Value(19)}, {Value(200), Value(9)}, {Value(300), Value()}},
     {}},
    {"extend on with a lookup in the on text and a named lookup in the with text",
     LOOKUP_IN_ON "O_CN := RELATED(C_NAME VIA O_CUST BIND TO CUST_ID), W := EXTEND(RR WITH "
     "COUNT(DISTINCT O_CN) AS s ON RELATED(C_REGION VIA O_CUST BIND TO CUST_ID) = BASE[rid])"
     LOOKUP_IN_ON_ROWS,
     LanguageEnum::DUCKDB,
     {{Value(100), Value(2)}, {Value(200), Value(1)}, {Value(300), Value(0)}},
     {}},
    // A NULL row among the bound rows binds NULL: each row was rebuilt from its fields with
    // the input's names, so that the NULL row came out as a row of NULLs.
    {"a null bound row stays null",
     "WITH K := INPUT(ROW(a BIGINT, b BIGINT)), P := K IS NULL, A := K[a] SELECT K, P, A FOR K "
     ":= BIND_VALUES(ARRAY(ROW(1 AS a, 2 AS b), NULL::ROW<a BIGINT, b BIGINT>)) ORDER BY A",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"a", Value(1)}, {"b", Value(2)}}), Value(false), Value(1)},
      {Value(), Value(true), Value()}},
     {}},
    {"fields of a null row picked by name",
     NULL_BASE_ROW "W := C[cid, cid AS t]" NULL_BASE_ROWS,
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"cid", Value(1)}, {"t", Value(1)}}), Value(false)},
      {Value(2), Value(), Value(true)},
      {Value(3), Value::dict({{"cid", Value(3)}, {"t", Value(3)}}), Value(false)}},
     {}},
    {"extend of a row whose key a variant replaces by a constant",
     "WITH CUST_ID := INPUT(BIGINT), CUSTS := INLINE_COLUMNS(id BIGINT BIND TO CUST_ID, name "
     "VARCHAR FROM CSV(id,name\n1,ann\n3,cy)), C_NAME := CUSTS[name], K := INPUT(BIGINT), "
     "R := ROW(K AS k), W := EXTEND(R WITH C_NAME AS nm VIA k BIND TO CUST_ID), NM := W[nm], "
     "V := VARIANT(NM REPLACING K WITH 3) SELECT K, NM, V FOR K := BIND_VALUES(ARRAY(1, 2)) "
     "ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("ann"), Value("cy")}, {Value(2), Value(), Value("cy")}},
     {}},
    // The fields of each row of an extended array are read in a lambda: a feature X beside
    // it (a row of the same fields, or no row at all) is a column x of the FROM that the
    // lambda's x must not bind to.
    {"extend of an array of rows beside a row feature named like the lambda's parameter",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"
     "11,1,7\n12,2,9)), O_CUST := ORDERS[customer], O_AMT := ORDERS[amt], B := CUST_ID + 0, "
     "A := ARRAY[ROW(B AS id), ROW(B + 1 AS id)], W := EXTEND(A WITH SUM(O_AMT) AS s ON "
     "O_CUST = BASE[id]), X := ROW(CUST_ID * 100 AS id, 7 AS s) SELECT CUST_ID, X, W "
     "FOR CUST_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) "
     "ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"id", Value(100)}, {"s", Value(7)}}),
       Value::list({Value::dict({{"id", Value(1)}, {"s", Value(12)}}),
                    Value::dict({{"id", Value(2)}, {"s", Value(9)}})})},
      {Value(2), Value::dict({{"id", Value(200)}, {"s", Value(7)}}),
       Value::list({Value::dict({{"id", Value(2)}, {"s", Value(9)}}),
                    Value::dict({{"id", Value(3)}, {"s", Value()}})})}},
     {}},
    {"extend of an array of rows beside a number feature named like the lambda's parameter",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"
     "11,1,7\n12,2,9)), O_CUST := ORDERS[customer], O_AMT := ORDERS[amt], B := CUST_ID + 0, "
     "A := ARRAY[ROW(B AS id), ROW(B + 1 AS id)], W := EXTEND(A WITH SUM(O_AMT) AS s ON "
     "O_CUST = BASE[id]), X := CUST_ID + 1 SELECT CUST_ID, X, W "
     "FOR CUST_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) "
     "ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2),
       Value::list({Value::dict({{"id", Value(1)}, {"s", Value(12)}}),
                    Value::dict({{"id", Value(2)}, {"s", Value(9)}})})},
      {Value(2), Value(3),
       Value::list({Value::dict({{"id", Value(2)}, {"s", Value(9)}}),
                    Value::dict({{"id", Value(3)}, {"s", Value()}})})}},
     {}},
    // A feature of the outer row compared in the ON condition of an EXTEND of an array of
    // rows is read at each outer row; read inside a WITH aggregate, itself or through a
    // feature, no key joins the inner rows to the outer row, and the EXTEND is refused.
    {"extend of an array of rows comparing an outer feature in its condition",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"
     "11,1,7\n12,2,9)), O_CUST := ORDERS[customer], O_AMT := ORDERS[amt], B := CUST_ID + 0, "
     "A := ARRAY[ROW(B AS id), ROW(B + 1 AS id)], W := EXTEND(A WITH SUM(O_AMT) AS s ON "
     "O_CUST = BASE[id] AND O_AMT > CUST_ID * 5) SELECT CUST_ID, W "
     "FOR CUST_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) "
     "ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"id", Value(1)}, {"s", Value(7)}}),
                             Value::dict({{"id", Value(2)}, {"s", Value(9)}})})},
      {Value(2), Value::list({Value::dict({{"id", Value(2)}, {"s", Value()}}),
                             Value::dict({{"id", Value(3)}, {"s", Value()}})})}},
     {}},
    {"extend of an array of rows reading an outer feature inside an aggregate",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"
     "11,1,7\n12,2,9)), O_CUST := ORDERS[customer], O_AMT := ORDERS[amt], B := CUST_ID + 0, "
     "A := ARRAY[ROW(B AS id), ROW(B + 1 AS id)], W := EXTEND(A WITH SUM(O_AMT) + CUST_ID AS s ON "
     "O_CUST = BASE[id]) SELECT CUST_ID, W "
     "FOR CUST_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) "
     "ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-NO-OUTER-KEY"},
    {"extend of an array of rows reading an outer feature through a feature inside an aggregate",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"
     "11,1,7\n12,2,9)), O_CUST := ORDERS[customer], O_AMT := ORDERS[amt], B := CUST_ID + 0, "
     "A := ARRAY[ROW(B AS id), ROW(B + 1 AS id)], W := EXTEND(A WITH SUM(O_AMT * B) AS s ON "
     "O_CUST = BASE[id]) SELECT CUST_ID, W "
     "FOR CUST_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) "
     "ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-NO-OUTER-KEY"},
    // A window or an aggregate over the outer rows read in the texts would be computed by the
    // inner query, grouped by the outer key, over the rows of one key alone: it is refused,
    // and read through the base row it is the outer rows' value.
#define OUTER_RANKED_ORDERS                                                                     \
  "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "      \
  "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"    \
  "11,1,7\n12,2,9\n13,3,3)), O_CUST := ORDERS[customer], O_AMT := ORDERS[amt], RK := RANK() "  \
  "OVER (ORDER BY CUST_ID DESC), MX := MAX(CUST_ID), NC := COUNT(*), "
#define OUTER_RANKED_BINDINGS                                                                   \
  " FOR CUST_ID := BIND_VALUES(ARRAY(1, 2, 3)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, "  \
  "12, 13)) ORDER BY CUST_ID"
    {"extend on reading a window over the outer rows in its condition",
     OUTER_RANKED_ORDERS "C := ROW(CUST_ID AS cid), W := EXTEND(C WITH COUNT(*) AS n ON O_CUST = "
     "RK) SELECT CUST_ID, W" OUTER_RANKED_BINDINGS,
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-OUTER-WINDOW-OR-AGGREGATE"},
    {"extend on reading an aggregate over the outer rows in its condition",
     OUTER_RANKED_ORDERS "C := ROW(CUST_ID AS cid), W := EXTEND(C WITH COUNT(*) AS n ON O_CUST = "
     "BASE[cid] AND O_AMT > MX) SELECT CUST_ID, W" OUTER_RANKED_BINDINGS,
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-OUTER-WINDOW-OR-AGGREGATE"},
    {"extend on reading a window over the outer rows through its base row",
     OUTER_RANKED_ORDERS "C := ROW(CUST_ID AS cid, RK AS rk), W := EXTEND(C WITH COUNT(*) AS n ON "
     "O_CUST = BASE[rk]) SELECT CUST_ID, W" OUTER_RANKED_BINDINGS,
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"cid", Value(1)}, {"rk", Value(3)}, {"n", Value(1)}})},
      {Value(2), Value::dict({{"cid", Value(2)}, {"rk", Value(2)}, {"n", Value(1)}})},
      {Value(3), Value::dict({{"cid", Value(3)}, {"rk", Value(1)}, {"n", Value(2)}})}},
     {}},
    // A rank partitioned by every outer key ranks the rows of one key, which the texts see as
    // ties, alike however many there are: the rows of a hand-written count of each customer's
    // orders where RANK() OVER (PARTITION BY cid ORDER BY cid) = 1, over customers 1, 1, 2, 3.
    // A ROW_NUMBER numbers those rows 1 and 2 where the inner query holds one of them: refused.
    {"extend on reading a rank partitioned by the outer key in its condition",
     OUTER_RANKED_ORDERS "P1 := RANK() OVER (PARTITION BY CUST_ID ORDER BY CUST_ID), C := "
     "ROW(CUST_ID AS cid), W := EXTEND(C WITH COUNT(*) AS n ON O_CUST = BASE[cid] AND P1 = 1) "
     "SELECT CUST_ID, W FOR CUST_ID := BIND_VALUES(ARRAY(1, 1, 2, 3)), NESTED ORDER_ID := "
     "BIND_VALUES(ARRAY(10, 11, 12, 13)) ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"cid", Value(1)}, {"n", Value(2)}})},
      {Value(1), Value::dict({{"cid", Value(1)}, {"n", Value(2)}})},
      {Value(2), Value::dict({{"cid", Value(2)}, {"n", Value(1)}})},
      {Value(3), Value::dict({{"cid", Value(3)}, {"n", Value(1)}})}},
     {}},
    {"extend on reading a row number partitioned by the outer key in its condition",
     OUTER_RANKED_ORDERS "P1 := ROW_NUMBER() OVER (PARTITION BY CUST_ID ORDER BY CUST_ID), C := "
     "ROW(CUST_ID AS cid), W := EXTEND(C WITH COUNT(*) AS n ON O_CUST = BASE[cid] AND P1 = 1) "
     "SELECT CUST_ID, W FOR CUST_ID := BIND_VALUES(ARRAY(1, 1, 2, 3)), NESTED ORDER_ID := "
     "BIND_VALUES(ARRAY(10, 11, 12, 13)) ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-OUTER-WINDOW-OR-AGGREGATE"},
    // A COUNT(*) reads no input: the request counts its outer rows (3 customers), where the
    // inner query would count the inner source's (4 orders).
    {"extend on reading a count of no input in its condition",
     OUTER_RANKED_ORDERS "C := ROW(CUST_ID AS cid), W := EXTEND(C WITH COUNT(*) AS n ON O_CUST = "
     "BASE[cid] AND O_AMT >= NC * 2) SELECT CUST_ID, W" OUTER_RANKED_BINDINGS,
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-OUTER-WINDOW-OR-AGGREGATE"},
    {"extend on reading a count of no input in its aggregate",
     OUTER_RANKED_ORDERS "C := ROW(CUST_ID AS cid), W := EXTEND(C WITH MAX(O_AMT) + NC AS n ON "
     "O_CUST = BASE[cid]) SELECT CUST_ID, W" OUTER_RANKED_BINDINGS,
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-OUTER-WINDOW-OR-AGGREGATE"},
    // Through the base row it is the outer count: the rows of a hand-written count of each
    // customer's orders with amt >= 2 * (SELECT COUNT(*) FROM customers).
    {"extend on reading a count of no input through its base row",
     OUTER_RANKED_ORDERS "C := ROW(CUST_ID AS cid, NC AS nc), W := EXTEND(C WITH COUNT(*) AS n ON "
     "O_CUST = BASE[cid] AND O_AMT >= BASE[nc] * 2) SELECT CUST_ID, W" OUTER_RANKED_BINDINGS,
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"cid", Value(1)}, {"nc", Value(3)}, {"n", Value(1)}})},
      {Value(2), Value::dict({{"cid", Value(2)}, {"nc", Value(3)}, {"n", Value(1)}})},
      {Value(3), Value::dict({{"cid", Value(3)}, {"nc", Value(3)}, {"n", Value(0)}})}},
     {}},
    // An aggregate written in the ON text is the inner query's, over the inner source's rows:
    // the rows of a hand-written count of each customer's orders with amt > (SELECT AVG(amt)
    // FROM orders).
    {"extend on comparing with an aggregate of the inner source in its condition",
     OUTER_RANKED_ORDERS "C := ROW(CUST_ID AS cid), W := EXTEND(C WITH COUNT(*) AS n ON O_CUST = "
     "BASE[cid] AND CAST(O_AMT AS DOUBLE) > AVG(O_AMT)) SELECT CUST_ID, W" OUTER_RANKED_BINDINGS,
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"cid", Value(1)}, {"n", Value(1)}})},
      {Value(2), Value::dict({{"cid", Value(2)}, {"n", Value(1)}})},
      {Value(3), Value::dict({{"cid", Value(3)}, {"n", Value(0)}})}},
     {}},
#undef OUTER_RANKED_BINDINGS
#undef OUTER_RANKED_ORDERS
    // ON TRUE and ON FALSE are truth values as ON 1 = 1 is: every inner row matches each base
    // row, or none does (COUNT(*) 0, SUM NULL), the rows of a hand-written SELECT c.cid,
    // (SELECT COUNT(*) FROM orders WHERE <the literal>), (SELECT SUM(amt) ...) FROM customers c.
#define LITERAL_ON_ORDERS                                                                       \
  "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "      \
  "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"    \
  "11,1,7\n12,2,9)), O_AMT := ORDERS[amt], "
#define LITERAL_ON_BINDINGS                                                                     \
  " SELECT CUST_ID, W FOR CUST_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := "             \
  "BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY CUST_ID"
    {"extend on true over a row base",
     LITERAL_ON_ORDERS "C := ROW(CUST_ID AS cid), W := EXTEND(C WITH COUNT(*) AS n, SUM(O_AMT) AS "
     "s ON TRUE)" LITERAL_ON_BINDINGS,
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"cid", Value(1)}, {"n", Value(3)}, {"s", Value(21)}})},
      {Value(2), Value::dict({{"cid", Value(2)}, {"n", Value(3)}, {"s", Value(21)}})}},
     {}},
    {"extend on false over an array of rows",
     LITERAL_ON_ORDERS "A := ARRAY[ROW(CUST_ID AS cid)], W := EXTEND(A WITH COUNT(*) AS n, "
     "SUM(O_AMT) FILTER (WHERE O_AMT > 5) AS s ON (false))" LITERAL_ON_BINDINGS,
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"cid", Value(1)}, {"n", Value(0)}, {"s", Value()}})})},
      {Value(2), Value::list({Value::dict({{"cid", Value(2)}, {"n", Value(0)}, {"s", Value()}})})}},
     {}},
    // Texts that name no feature at all read no inner source: a COUNT(*) there counted the
    // base row alone (1 for each customer).
    {"extend on whose texts name no feature",
     LITERAL_ON_ORDERS "C := ROW(CUST_ID AS cid), W := EXTEND(C WITH COUNT(*) AS n ON 1 = 1)"
     LITERAL_ON_BINDINGS,
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-INNER-SOURCE-REQUIRED"},
    // Nor do texts that name only constants of the request.
    {"extend on whose texts name only a constant",
     LITERAL_ON_ORDERS "T := TRUE, C := ROW(CUST_ID AS cid), W := EXTEND(C WITH COUNT(*) AS n ON T)"
     LITERAL_ON_BINDINGS,
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-INNER-SOURCE-REQUIRED"},
    {"extend on whose texts compare only constants",
     LITERAL_ON_ORDERS "K := 1, C := ROW(CUST_ID AS cid), W := EXTEND(C WITH COUNT(*) AS n ON K = "
     "1)" LITERAL_ON_BINDINGS,
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-INNER-SOURCE-REQUIRED"},
#undef LITERAL_ON_BINDINGS
#undef LITERAL_ON_ORDERS
    // An inner source without rows gives each base row the aggregates of no matching rows,
    // as orders that match no customer do: the rows of a hand-written count, sum and
    // COALESCE(SUM(amt), 0) of each customer's orders over an empty orders table, where the
    // ON condition, true on a row of NULLs, counts none.
#define EMPTY_ORDERS                                                                            \
  "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "      \
  "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"    \
  "11,1,7\n12,2,9)), O_CUST := ORDERS[customer], O_AMT := ORDERS[amt], "
#define EMPTY_ORDERS_BINDINGS                                                                   \
  " FOR CUST_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(CAST(ARRAY[] AS "   \
  "ARRAY<BIGINT>)) ORDER BY CUST_ID"
    {"extend on over a row base whose inner source has no rows",
     EMPTY_ORDERS "C := ROW(CUST_ID AS cid), W := EXTEND(C WITH COUNT(*) AS n, SUM(O_AMT) AS s, "
     "COALESCE(SUM(O_AMT), 0) AS z, COUNT(*) + BASE[cid] AS m ON O_CUST IS NULL OR O_CUST = "
     "BASE[cid]) SELECT CUST_ID, W" EMPTY_ORDERS_BINDINGS,
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"cid", Value(1)}, {"n", Value(0)}, {"s", Value()}, {"z", Value(0)},
                              {"m", Value(1)}})},
      {Value(2), Value::dict({{"cid", Value(2)}, {"n", Value(0)}, {"s", Value()}, {"z", Value(0)},
                              {"m", Value(2)}})}},
     {}},
    {"extend on over an array of rows whose inner source has no rows",
     EMPTY_ORDERS "A := ARRAY[ROW(CUST_ID AS cid), ROW(CUST_ID + 1 AS cid)], W := EXTEND(A WITH "
     "COUNT(*) AS n, COALESCE(SUM(O_AMT), 0) AS z ON O_CUST = BASE[cid]) SELECT CUST_ID, "
     "W" EMPTY_ORDERS_BINDINGS,
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"cid", Value(1)}, {"n", Value(0)}, {"z", Value(0)}}),
                             Value::dict({{"cid", Value(2)}, {"n", Value(0)}, {"z", Value(0)}})})},
      {Value(2), Value::list({Value::dict({{"cid", Value(2)}, {"n", Value(0)}, {"z", Value(0)}}),
                             Value::dict({{"cid", Value(3)}, {"n", Value(0)}, {"z", Value(0)}})})}},
     {}},
    {"related on a predicate whose inner source has no rows",
     "WITH CUSTOMER := ENTITY(), ORDERS_E := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMER), "
     "ORDER_ID := INPUT(BIGINT#ORDERS_E), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7)), "
     "ORDER_CUSTOMER := ORDERS[customer], ORDER_AMOUNT := ORDERS[amount], "
     "ALL_TOTAL := COALESCE(SUM(ORDER_AMOUNT), 0), N := COUNT(*), S := SUM(ORDER_AMOUNT), "
     "MATCHES := ORDER_CUSTOMER = CUSTOMER_ID OR ORDER_CUSTOMER IS NULL, "
     "TOTAL := RELATED(ALL_TOTAL ON MATCHES), CNT := RELATED(N ON MATCHES), "
     "SM := RELATED(S ON MATCHES) SELECT CUSTOMER_ID, TOTAL, CNT, SM "
     "FOR CROSS CUSTOMER_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := "
     "BIND_VALUES(CAST(ARRAY[] AS ARRAY<BIGINT>)) ORDER BY CUSTOMER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(0), Value(0), Value()}, {Value(2), Value(0), Value(0), Value()}},
     {}},
#undef EMPTY_ORDERS_BINDINGS
#undef EMPTY_ORDERS
    {"variant of an extend of an array of rows beside a row feature named like the lambda's "
     "parameter",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"
     "11,1,7\n12,2,9)), O_CUST := ORDERS[customer], O_AMT := ORDERS[amt], B := CUST_ID + 0, "
     "A := ARRAY[ROW(B AS id), ROW(B + 1 AS id)], W := EXTEND(A WITH SUM(O_AMT) AS s ON "
     "O_CUST = BASE[id]), X := ROW(CUST_ID * 100 AS id, 7 AS s), V := VARIANT(W REPLACING B WITH 2) "
     "SELECT CUST_ID, X, W, V "
     "FOR CUST_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) "
     "ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"id", Value(100)}, {"s", Value(7)}}),
       Value::list({Value::dict({{"id", Value(1)}, {"s", Value(12)}}),
                    Value::dict({{"id", Value(2)}, {"s", Value(9)}})}),
       Value::list({Value::dict({{"id", Value(2)}, {"s", Value(9)}}),
                    Value::dict({{"id", Value(3)}, {"s", Value()}})})},
      {Value(2), Value::dict({{"id", Value(200)}, {"s", Value(7)}}),
       Value::list({Value::dict({{"id", Value(2)}, {"s", Value(9)}}),
                    Value::dict({{"id", Value(3)}, {"s", Value()}})}),
       Value::list({Value::dict({{"id", Value(2)}, {"s", Value(9)}}),
                    Value::dict({{"id", Value(3)}, {"s", Value()}})})}},
     {}},
    {"two extends of one base beside the base itself",
     "WITH C := INPUT(BIGINT), NAME := CONCAT('n', C::VARCHAR), D := C * 2, O := ROW(1 AS id, 7 "
     "AS customer_id), W := EXTEND(O WITH NAME AS customer_name VIA customer_id BIND TO C), "
     "V := EXTEND(O WITH D AS dbl, NAME AS nm VIA customer_id BIND TO C) SELECT O, W, V, "
     "W[customer_name] AS N",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"id", Value(1)}, {"customer_id", Value(7)}}),
       Value::dict({{"id", Value(1)}, {"customer_id", Value(7)}, {"customer_name", Value("n7")}}),
       Value::dict(
           {{"id", Value(1)}, {"customer_id", Value(7)}, {"dbl", Value(14)}, {"nm", Value("n7")}}),
       Value("n7")}},
     {},
     "default",
     SqlEmitter::JINJA},
    {"extend the row of every bound input",
     "WITH K := INPUT(BIGINT), C := INPUT(BIGINT), D := C + 1, O := ROW(K AS id, K * 10 AS c), "
     "W := EXTEND(O WITH D AS next VIA c BIND TO C) SELECT K, W FOR K := BIND_VALUES(ARRAY(2, 1)) "
     "ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"id", Value(1)}, {"c", Value(10)}, {"next", Value(11)}})},
      {Value(2), Value::dict({{"id", Value(2)}, {"c", Value(20)}, {"next", Value(21)}})}},
     {},
     "default",
     SqlEmitter::JINJA},
    // A base field no VIA binds, named like a feature the added features read (d beside
    // D := SC * 2), leaves that feature its own value: the rows of a hand-written lookup of
    // SC * 2 and SC * 2 + 1 by k, where the field stood for D inside (200 and 201 for k 2).
#define FIELD_NAMED_LIKE_A_FEATURE                                                            \
  "WITH CID := INPUT(BIGINT), CUSTS := INLINE_COLUMNS(id BIGINT BIND TO CID, score BIGINT " \
  "FROM CSV(id,score\n1,50\n2,70)), SC := CUSTS[score], D := SC * 2, F := D + 1, "          \
  "K := INPUT(BIGINT), "
#define FIELD_NAMED_LIKE_A_FEATURE_FOR " FOR K := BIND_VALUES(ARRAY(2, 3)) ORDER BY K"
    {"extend via adding a feature named like a base field",
     FIELD_NAMED_LIKE_A_FEATURE "R := ROW(K AS k, K * 100 AS d), W := EXTEND(R WITH D AS d2 VIA "
     "k BIND TO CID) SELECT K, W" FIELD_NAMED_LIKE_A_FEATURE_FOR,
     LanguageEnum::DUCKDB,
     {{Value(2), Value::dict({{"k", Value(2)}, {"d", Value(200)}, {"d2", Value(140)}})},
      {Value(3), Value::dict({{"k", Value(3)}, {"d", Value(300)}, {"d2", Value()}})}},
     {}},
    {"extend via of each element reading a feature named like a base field",
     FIELD_NAMED_LIKE_A_FEATURE "A := ARRAY[ROW(K AS k, 7 AS d)], W := EXTEND(A WITH F AS f VIA "
     "k BIND TO CID) SELECT K, W" FIELD_NAMED_LIKE_A_FEATURE_FOR,
     LanguageEnum::DUCKDB,
     {{Value(2), Value::list({Value::dict({{"k", Value(2)}, {"d", Value(7)}, {"f", Value(141)}})})},
      {Value(3), Value::list({Value::dict({{"k", Value(3)}, {"d", Value(7)}, {"f", Value()}})})}},
     {}},
#undef FIELD_NAMED_LIKE_A_FEATURE_FOR
#undef FIELD_NAMED_LIKE_A_FEATURE
    {"extend via a field the base lacks",
     "WITH C := INPUT(BIGINT), D := C + 1, O := ROW(1 AS id), "
     "W := EXTEND(O WITH D AS next VIA nope BIND TO C) SELECT W",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-BINDING-FIELD-NOT-FOUND"},
    {"extend an extended row by two bound fields",
     "WITH A := INPUT(BIGINT), B := INPUT(BIGINT), S := A + B, P := A * B, O := ROW(2 AS x, 3 AS "
     "y), W := EXTEND(O WITH S AS s VIA x, y BIND TO A, B), V := EXTEND(W WITH P AS p VIA x, y "
     "BIND TO A, B) SELECT V",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"x", Value(2)}, {"y", Value(3)}, {"s", Value(5)}, {"p", Value(6)}})}},
     {},
     "default",
     SqlEmitter::JINJA},
    {"extend an empty array",
     "WITH C := INPUT(BIGINT), D := C * 10, O := CAST(ARRAY[] AS ARRAY<ROW<id BIGINT, k BIGINT>>), "
     "W := EXTEND(O WITH D AS tenfold VIA k BIND TO C) SELECT W",
     LanguageEnum::DUCKDB,
     {{Value::list({})}},
     {},
     "default",
     SqlEmitter::JINJA},
    // EXTEND ... ON: the checks of its texts refuse before the inner query is compiled.
    {"extend on with a bare base field",
     "WITH CUSTOMERS := ENTITY(), ORDERS := ENTITY(), PAY_ID := INPUT(BIGINT), "
     "ORDER_ID := INPUT(BIGINT#ORDERS), AMT := INPUT(BIGINT), O := ROW(UNSAFE_CAST(1 AS "
     "BIGINT#CUSTOMERS) AS id, 2.5 AS price), W := EXTEND(O WITH MAX(price) AS m ON PAY_ID = "
     "BASE[id]) SELECT W "
     "FOR (PAY_ID, ORDER_ID, AMT) := BIND_VALUES(ARRAY(ROW(1, 1, 10)))",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-BARE-BASE-FIELD"},
    {"extend on with a base field it lacks",
     "WITH CUSTOMERS := ENTITY(), ORDERS := ENTITY(), PAY_ID := INPUT(BIGINT), "
     "ORDER_ID := INPUT(BIGINT#ORDERS), AMT := INPUT(BIGINT), O := ROW(UNSAFE_CAST(1 AS "
     "BIGINT#CUSTOMERS) AS id, 2.5 AS price), W := EXTEND(O WITH MAX(AMT) AS m ON PAY_ID = "
     "BASE[nope]) SELECT W "
     "FOR (PAY_ID, ORDER_ID, AMT) := BIND_VALUES(ARRAY(ROW(1, 1, 10)))",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-BASE-FIELD-NOT-FOUND"},
    {"extend on a source row with a bare base field",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), CUSTS := INLINE_COLUMNS(id "
     "BIGINT BIND TO CUST_ID, name VARCHAR FROM CSV(id,name\n1,ann)), ORDERS := "
     "INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, customer BIGINT FROM CSV(id,customer\n10,1)), "
     "O_CUST := ORDERS[customer], W := EXTEND(CUSTS WITH COUNT(*) AS n ON O_CUST = id) SELECT W "
     "FOR CUST_ID := BIND_VALUES(ARRAY(1)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10))",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-BARE-BASE-FIELD"},
    {"extend on without an aggregate",
     "WITH CUSTOMERS := ENTITY(), ORDERS := ENTITY(), PAY_ID := INPUT(BIGINT), "
     "ORDER_ID := INPUT(BIGINT#ORDERS), AMT := INPUT(BIGINT), O := ROW(UNSAFE_CAST(1 AS "
     "BIGINT#CUSTOMERS) AS id, 2.5 AS price), W := EXTEND(O WITH BASE[price] + AMT AS m ON PAY_ID "
     "= BASE[id]) SELECT W "
     "FOR (PAY_ID, ORDER_ID, AMT) := BIND_VALUES(ARRAY(ROW(1, 1, 10)))",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-REQUIRES-AGGREGATION"},
    {"extend on comparing two entity families",
     "WITH CUSTOMERS := ENTITY(), ORDERS := ENTITY(), ORDER_ID := INPUT(BIGINT#ORDERS), "
     "O := ROW(UNSAFE_CAST(1 AS BIGINT#CUSTOMERS) AS id), W := EXTEND(O WITH COUNT(ORDER_ID) AS "
     "m ON ORDER_ID = BASE[id]) SELECT W "
     "FOR NESTED ORDER_ID := BIND_VALUES(ARRAY(UNSAFE_CAST(1 AS BIGINT#ORDERS)))",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-ENTITY-FAMILY-MISMATCH"},
    {"extend on a source row comparing two entity families",
     "WITH CUSTOMERS := ENTITY(), ORDERS := ENTITY(), CUST_ID := INPUT(BIGINT#CUSTOMERS), "
     "ORDER_ID := INPUT(BIGINT#ORDERS), CUSTS := INLINE_COLUMNS(id BIGINT#CUSTOMERS BIND TO "
     "CUST_ID, name VARCHAR FROM CSV(id,name\n1,ann)), W := EXTEND(CUSTS WITH COUNT(*) AS n ON "
     "ORDER_ID = BASE[id]) SELECT W FOR CUST_ID := BIND_VALUES(ARRAY(UNSAFE_CAST(1 AS "
     "BIGINT#CUSTOMERS))), NESTED ORDER_ID := BIND_VALUES(ARRAY(UNSAFE_CAST(1 AS BIGINT#ORDERS)))",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-ENTITY-FAMILY-MISMATCH"},
    {"extend a row by an aggregate of bound rows grouped on its key",
     "WITH C := INPUT(BIGINT), X := INPUT(BIGINT), S := SUM(X) GROUP BY C, O := ROW(1 AS id, 7 "
     "AS customer_id), W := EXTEND(O WITH S AS total VIA customer_id BIND TO C) SELECT W "
     "FOR (C, X) := BIND_VALUES(ARRAY(ROW(7, 1), ROW(7, 2), ROW(8, 5)))",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"id", Value(1)}, {"customer_id", Value(7)}, {"total", Value(3)}})}},
     {},
     "default",
     SqlEmitter::JINJA},
    // The key pairs of an EXTEND must fix one value of each added feature per base row. An
    // aggregate grouped by a key finer than the bound feature, or a feature of an input the
    // FOR clause binds to rows of its own that no key pair binds, would give a base row one
    // row per such value: both are refused.
#define EXTEND_ORDERS_AND_LINES                                                                  \
  "WITH ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "       \
  "status VARCHAR FROM CSV(id,status\n1,F\n2,O)), O_STATUS := ORDERS[status], LINE_ID := "      \
  "INPUT(BIGINT), LINES := INLINE_COLUMNS(id BIGINT BIND TO LINE_ID, order_id BIGINT, qty "     \
  "BIGINT FROM CSV(id,order_id,qty\n10,1,3\n11,1,4\n12,2,5)), L_ORDER := LINES[order_id], "    \
  "L_QTY := LINES[qty], O_QTY := SUM(L_QTY) GROUP BY L_ORDER, A := ROW(1 AS id, 2 AS oid), "
#define NESTED_LINES "NESTED LINE_ID := BIND_VALUES(ARRAY(10, 11, 12))"
    {"extend by an aggregate grouped finer than the bound key",
     EXTEND_ORDERS_AND_LINES "WX := EXTEND(A WITH O_QTY AS q, O_STATUS AS st VIA id BIND TO "
     "ORDER_ID) SELECT WX FOR NESTED ORDER_ID := BIND_VALUES(ARRAY(1, 2)), " NESTED_LINES,
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-GROUP-BY-NOT-BOUND-BY-KEY"},
    {"extend by a feature of a nested input no key binds",
     EXTEND_ORDERS_AND_LINES "WX := EXTEND(A WITH O_QTY AS q, O_STATUS AS st VIA id BIND TO "
     "L_ORDER) SELECT WX FOR NESTED ORDER_ID := BIND_VALUES(ARRAY(1, 2)), " NESTED_LINES,
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-INPUT-NOT-BOUND-BY-KEY"},
    {"extend by an aggregate grouped finer than a key bound only by the key",
     EXTEND_ORDERS_AND_LINES "WX := EXTEND(A WITH O_QTY AS q, O_STATUS AS st VIA id BIND TO "
     "ORDER_ID) SELECT WX FOR " NESTED_LINES,
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-GROUP-BY-NOT-BOUND-BY-KEY"},
    // Each added field is joined on the key pairs it reads: the status is looked up by the
    // order key alone, as an EXTEND of the status alone does, where one inner query over
    // both keys left the orders' source without a binding of its key.
    {"extend aggregation whose source key only a key pair binds",
     EXTEND_ORDERS_AND_LINES "WX := EXTEND(A WITH O_QTY AS q, O_STATUS AS st VIA id, oid BIND TO "
     "L_ORDER, ORDER_ID) SELECT WX FOR " NESTED_LINES,
     LanguageEnum::DUCKDB,
     {{Value::dict({{"id", Value(1)}, {"oid", Value(2)}, {"q", Value(7)}, {"st", Value("O")}})}},
     {}},
    // An EXTEND of each line by its own key adding a column of the order, whose key the FOR
    // clause binds at its top level, aggregated per order and looked up: the lookup's rows of
    // the lines and of the orders are two bindings of its inner query, refused as such where
    // the lines' binding was left out and the line key reached the SQL unbound
    // (INPUT-NOT-REWRITTEN).
    {"extend of an aggregated and looked-up row by its own key, adding a top-level input",
     EXTEND_ORDERS_AND_LINES "LR := ROW(LINE_ID AS lid), LX := EXTEND(LR WITH O_STATUS AS st VIA "
     "lid BIND TO LINE_ID), Q := ARRAY_AGG(LX[st]) GROUP BY L_ORDER, QL := RELATED(Q VIA "
     "ORDER_ID) SELECT ORDER_ID, QL FOR ORDER_ID := BIND_VALUES(ARRAY(1, 2)), " NESTED_LINES,
     LanguageEnum::DUCKDB,
     {},
     "SOURCES-MORE-THAN-ONE-BINDING-SOURCE"},
    {"extend by an aggregate and a column, each bound by a key pair",
     EXTEND_ORDERS_AND_LINES "WX := EXTEND(A WITH O_QTY AS q, O_STATUS AS st VIA id, oid BIND TO "
     "L_ORDER, ORDER_ID) SELECT WX FOR NESTED ORDER_ID := BIND_VALUES(ARRAY(1, 2)), " NESTED_LINES,
     LanguageEnum::DUCKDB,
     {{Value::dict({{"id", Value(1)}, {"oid", Value(2)}, {"q", Value(7)}, {"st", Value("O")}})}},
     {}},
    // An aggregate without GROUP BY whose input no FOR clause binds has no rows to aggregate
    // in its inner query: both roads refuse the unbound input as the user's, where it reached
    // the SQL as the internal INPUT-NOT-REWRITTEN.
    {"extend by an aggregate over an input nothing binds",
     EXTEND_ORDERS_AND_LINES "S := SUM(L_QTY), WX := EXTEND(A WITH S AS q VIA id BIND TO "
     "LINE_ID) SELECT WX",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-MISSING-INPUT-FOR-GROUPBY"},
    // Bound to a feature read through a lookup whose input the FOR clause binds, the same
    // aggregates are taken over the rows of each key: lines 10 and 11 of order 1.
    {"extend by aggregates of a key read through a lookup the for clause binds",
     EXTEND_ORDERS_AND_LINES "S := SUM(L_QTY), WX := EXTEND(A WITH S AS q, COUNT(*) AS n VIA id "
     "BIND TO L_ORDER) SELECT WX FOR " NESTED_LINES,
     LanguageEnum::DUCKDB,
     {{Value::dict({{"id", Value(1)}, {"oid", Value(2)}, {"q", Value(7)}, {"n", Value(2)}})}},
     {}},
#undef NESTED_LINES
#undef EXTEND_ORDERS_AND_LINES
    {"extend each element of an array by an aggregate of its key",
     "WITH C := INPUT(BIGINT), X := INPUT(BIGINT), S := SUM(X) GROUP BY C, "
     "O := ARRAY[ROW(1 AS id, 8 AS k), ROW(2 AS id, 7 AS k), ROW(3 AS id, 9 AS k)], "
     "W := EXTEND(O WITH S AS total VIA k BIND TO C) SELECT W "
     "FOR (C, X) := BIND_VALUES(ARRAY(ROW(7, 1), ROW(7, 2), ROW(8, 5)))",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"id", Value(1)}, {"k", Value(8)}, {"total", Value(5)}}),
                    Value::dict({{"id", Value(2)}, {"k", Value(7)}, {"total", Value(3)}}),
                    Value::dict({{"id", Value(3)}, {"k", Value(9)}, {"total", Value()}})})}},
     {},
     "default",
     SqlEmitter::JINJA},
    // Aggregates of one grouping travel together as one row: Trino types that row from its
    // fields' casts, so an ARRAY_AGG beside a COUNT(*) is cast to its type (it was refused as
    // a Struct node it could not write).
#define COUNT_AND_ARRAY_AGG                                                            \
  "WITH K := INPUT(BIGINT), G := K % 2, N := COUNT(*) GROUP BY G, A := ARRAY_AGG(K) " \
  "GROUP BY G SELECT G, N, A FOR K := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY G"
    {"count and array agg of one grouping",
     COUNT_AND_ARRAY_AGG,
     LanguageEnum::DUCKDB,
     {{Value(0), Value(1), Value::list({Value(2)})},
      {Value(1), Value(2), Value::list({Value(1), Value(3)})}},
     {}},
    {"count and array agg of one grouping on trino",
     COUNT_AND_ARRAY_AGG,
     LanguageEnum::TRINO,
     {},
     {}},
#undef COUNT_AND_ARRAY_AGG
    // The other dialects' explode, pack and join templates compile.
    {"extend an array by an aggregate on trino",
     "WITH C := INPUT(BIGINT), X := INPUT(BIGINT), S := SUM(X) GROUP BY C, "
     "O := ARRAY[ROW(1 AS id, 8 AS k)], W := EXTEND(O WITH S AS total VIA k BIND TO C) SELECT W "
     "FOR (C, X) := BIND_VALUES(ARRAY(ROW(7, 1)))",
     LanguageEnum::TRINO,
     {},
     {},
     "default",
     SqlEmitter::JINJA},
    {"extend each row of an array on datafusion",
     "WITH C := INPUT(BIGINT), D := C * 10, O := ARRAY[ROW(1 AS id, 8 AS k)], "
     "W := EXTEND(O WITH D AS tenfold VIA k BIND TO C) SELECT W",
     LanguageEnum::DATAFUSION,
     {},
     {},
     "default",
     SqlEmitter::JINJA},
    {"extend a row on bigquery",
     "WITH C := INPUT(BIGINT), D := C * 10, O := ROW(1 AS id, 8 AS k), "
     "W := EXTEND(O WITH D AS tenfold VIA k BIND TO C) SELECT W",
     LanguageEnum::BIGQUERY,
     {},
     {},
     "default",
     SqlEmitter::JINJA},
    // A base row whose array is NULL keeps its row, with an empty array, on both roads.
    {"extend keeps a base row whose array is null",
     "WITH K := INPUT(BIGINT), C := INPUT(BIGINT), D := C * 10, O := IF(K = 1, ARRAY[ROW(1 AS "
     "id, 8 AS k)], CAST(NULL AS ARRAY<ROW<id BIGINT, k BIGINT>>)), W := EXTEND(O WITH D AS "
     "tenfold VIA k BIND TO C) SELECT K, W FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1),
       Value::list({Value::dict({{"id", Value(1)}, {"k", Value(8)}, {"tenfold", Value(80)}})})},
      {Value(2), Value::list({})}},
     {}},
    // A NULL element of the base array stays NULL, without aggregation and with it: the
    // element was rebuilt from its fields, so that it came out as a row of NULLs.
    {"extend via keeps a null element of the array",
     "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS k), NULL::ROW<k BIGINT>, ROW(K + 1 AS k)], "
     "W := EXTEND(A WITH K * 10 AS t VIA k BIND TO K) SELECT K, W FOR K := BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"k", Value(1)}, {"t", Value(10)}}), Value(),
                              Value::dict({{"k", Value(2)}, {"t", Value(20)}})})}},
     {}},
    {"extend via an aggregate keeps a null element of the array",
     "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS k), NULL::ROW<k BIGINT>, ROW(K + 1 AS k)], "
     "S := SUM(K) GROUP BY K, W := EXTEND(A WITH S AS t VIA k BIND TO K) SELECT K, W FOR K := "
     "BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"k", Value(1)}, {"t", Value(1)}}), Value(),
                              Value::dict({{"k", Value(2)}, {"t", Value()}})})}},
     {}},
    // A VIA field bound to two features gives both the field's value: only the last one
    // was spread from the base, so that the other stayed unbound (or missing from the
    // element rows the aggregate is joined on).
    {"extend via one field bound to two features, with and without aggregation",
     "WITH C := INPUT(BIGINT), X := INPUT(BIGINT), S := SUM(X) GROUP BY C, K := INPUT(BIGINT), "
     "T := C * 10 + K, A := ARRAY[ROW(7 AS k), ROW(8 AS k), NULL::ROW<k BIGINT>], "
     "W := EXTEND(A WITH S AS s VIA k, k BIND TO C, K), "
     "V := EXTEND(A WITH T AS t VIA k, k BIND TO C, K), "
     "R := EXTEND(ROW(8 AS k) WITH T AS t VIA k, k BIND TO C, K) SELECT W, V, R "
     "FOR (C, X) := BIND_VALUES(ARRAY(ROW(7, 1), ROW(7, 2), ROW(8, 5))), NESTED K := "
     "BIND_VALUES(ARRAY(7, 8))",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"k", Value(7)}, {"s", Value(3)}}),
                    Value::dict({{"k", Value(8)}, {"s", Value(5)}}), Value()}),
       Value::list({Value::dict({{"k", Value(7)}, {"t", Value(77)}}),
                    Value::dict({{"k", Value(8)}, {"t", Value(88)}}), Value()}),
       Value::dict({{"k", Value(8)}, {"t", Value(88)}})}},
     {}},
    // An input bound beside the key (FOR (K, A)) that an EXTEND without aggregation reads is
    // the outer row's value, selected or not and added as it is: its binder binds the key
    // the base rows supply, so the inner query left it out and nothing bound the input.
    {"extend via reads an input bound beside its key from the outer row",
     "WITH K := INPUT(BIGINT), A := INPUT(BIGINT), RR := ARRAY[ROW(K AS k), ROW(K AS k)], "
     "W := EXTEND(RR WITH A AS c VIA k BIND TO K), "
     "V := EXTEND(ROW(K AS k) WITH A * 10 + K AS c VIA k BIND TO K) SELECT K, W, V "
     "FOR (K, A) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3)))",
     LanguageEnum::DUCKDB,
     {{Value(1),
       Value::list({Value::dict({{"k", Value(1)}, {"c", Value(2)}}),
                    Value::dict({{"k", Value(1)}, {"c", Value(2)}})}),
       Value::dict({{"k", Value(1)}, {"c", Value(21)}})},
      {Value(2),
       Value::list({Value::dict({{"k", Value(2)}, {"c", Value(3)}}),
                    Value::dict({{"k", Value(2)}, {"c", Value(3)}})}),
       Value::dict({{"k", Value(2)}, {"c", Value(32)}})}},
     {}},
    // A base row whose key is not the outer row's key may stand for another row of the
    // binder (K + 1 is the K of the next row), whose A the outer row does not hold: refused,
    // as the outer row's A would be a wrong value.
    {"extend via refuses an input bound beside a key the base computes in an array",
     "WITH K := INPUT(BIGINT), A := INPUT(BIGINT), RR := ARRAY[ROW(K AS k), ROW(K + 1 AS k)], "
     "W := EXTEND(RR WITH A AS c VIA k BIND TO K) SELECT K, W "
     "FOR (K, A) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3)))",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-INPUT-NOT-BOUND-BY-KEY"},
    {"extend via refuses an input bound beside a key the base computes in a row",
     "WITH K := INPUT(BIGINT), A := INPUT(BIGINT), "
     "W := EXTEND(ROW(K + 1 AS k) WITH A AS c VIA k BIND TO K) SELECT K, W "
     "FOR (K, A) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3)))",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-INPUT-NOT-BOUND-BY-KEY"},
    // A key computed from the bound input (BIND TO an expression, or a feature defined so)
    // matches a base row to no row of the binder: an input bound beside it, or the input it
    // is computed from, is refused where the outer row's value went unbound into the SQL
    // (A) or was the outer row's (K, for a base row of another key). A key feature whose
    // inputs the added features do not read still binds.
    {"extend via refuses an input bound beside a computed key",
     "WITH K := INPUT(BIGINT), A := INPUT(BIGINT), RR := ARRAY[ROW(K AS k), ROW(K AS k)], "
     "W := EXTEND(RR WITH A AS c VIA k BIND TO COALESCE(K, K)), V := EXTEND(ROW(K AS k) WITH A "
     "* 10 + K AS c VIA k BIND TO K) SELECT K, W, V "
     "FOR (K, A) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3)))",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-INPUT-NOT-BOUND-BY-KEY"},
    {"extend via refuses an input bound beside a computed key feature",
     "WITH K := INPUT(BIGINT), A := INPUT(BIGINT), KK := K, W := EXTEND(ROW(K AS k) WITH A AS c "
     "VIA k BIND TO KK) SELECT K, W FOR (K, A) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3)))",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-INPUT-NOT-BOUND-BY-KEY"},
    {"extend via refuses the input a computed key rests on",
     "WITH K := INPUT(BIGINT), RR := ARRAY[ROW(K AS k), ROW(K + 5 AS k)], W := EXTEND(RR WITH K "
     "* 10 AS c VIA k BIND TO K + 1) SELECT K, W FOR K := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-INPUT-NOT-BOUND-BY-KEY"},
    {"extend via binds a computed key feature",
     "WITH K := INPUT(BIGINT), K2 := K + 1, RR := ARRAY[ROW(K AS k), ROW(K + 5 AS k)], "
     "W := EXTEND(RR WITH K2 * 10 AS c VIA k BIND TO K2) SELECT K, W "
     "FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1),
       Value::list({Value::dict({{"k", Value(1)}, {"c", Value(10)}}),
                    Value::dict({{"k", Value(6)}, {"c", Value(60)}})})},
      {Value(2),
       Value::list({Value::dict({{"k", Value(2)}, {"c", Value(20)}}),
                    Value::dict({{"k", Value(7)}, {"c", Value(70)}})})}},
     {}},
    {"extend via adds a selected input bound beside its key",
     "WITH K := INPUT(BIGINT), A := INPUT(BIGINT), RR := ROW(K AS k), "
     "W := EXTEND(RR WITH A AS c VIA k BIND TO K) SELECT W, A "
     "FOR (K, A) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(3, 4)))",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"k", Value(1)}, {"c", Value(2)}}), Value(2)},
      {Value::dict({{"k", Value(3)}, {"c", Value(4)}}), Value(4)}},
     {}},
    // EXTEND on the tree road: the same rows from the SQL-tree emitter.
    {"extend a row by a feature of its key on the tree road",
     "WITH C := INPUT(BIGINT), NAME := CONCAT('n', C::VARCHAR), O := ROW(1 AS id, 7 AS "
     "customer_id), W := EXTEND(O WITH NAME AS customer_name VIA customer_id BIND TO C) SELECT W",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"id", Value(1)}, {"customer_id", Value(7)}, {"customer_name", Value("n7")}})}},
     {},
     "default",
     SqlEmitter::SQLGLOT},
    {"extend each row of an array in order on the tree road",
     "WITH C := INPUT(BIGINT), D := C * 10, O := ARRAY[ROW(1 AS id, 8 AS k), ROW(2 AS id, 7 AS "
     "k)], W := EXTEND(O WITH D AS tenfold VIA k BIND TO C) SELECT W",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"id", Value(1)}, {"k", Value(8)}, {"tenfold", Value(80)}}),
                    Value::dict({{"id", Value(2)}, {"k", Value(7)}, {"tenfold", Value(70)}})})}},
     {},
     "default",
     SqlEmitter::SQLGLOT},
    {"extend a row by an aggregate of bound rows on the tree road",
     "WITH C := INPUT(BIGINT), X := INPUT(BIGINT), S := SUM(X) GROUP BY C, O := ROW(1 AS id, 7 "
     "AS customer_id), W := EXTEND(O WITH S AS total VIA customer_id BIND TO C) SELECT W "
     "FOR (C, X) := BIND_VALUES(ARRAY(ROW(7, 1), ROW(7, 2), ROW(8, 5)))",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"id", Value(1)}, {"customer_id", Value(7)}, {"total", Value(3)}})}},
     {},
     "default",
     SqlEmitter::SQLGLOT},
    {"extend each element of an array by an aggregate of its key on the tree road",
     "WITH C := INPUT(BIGINT), X := INPUT(BIGINT), S := SUM(X) GROUP BY C, "
     "O := ARRAY[ROW(1 AS id, 8 AS k), ROW(2 AS id, 7 AS k), ROW(3 AS id, 9 AS k)], "
     "W := EXTEND(O WITH S AS total VIA k BIND TO C) SELECT W "
     "FOR (C, X) := BIND_VALUES(ARRAY(ROW(7, 1), ROW(7, 2), ROW(8, 5)))",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"id", Value(1)}, {"k", Value(8)}, {"total", Value(5)}}),
                    Value::dict({{"id", Value(2)}, {"k", Value(7)}, {"total", Value(3)}}),
                    Value::dict({{"id", Value(3)}, {"k", Value(9)}, {"total", Value()}})})}},
     {},
     "default",
     SqlEmitter::SQLGLOT},
    {"two extends of one base beside the base itself on the tree road",
     "WITH C := INPUT(BIGINT), NAME := CONCAT('n', C::VARCHAR), D := C * 2, O := ROW(1 AS id, 7 "
     "AS customer_id), W := EXTEND(O WITH NAME AS customer_name VIA customer_id BIND TO C), "
     "V := EXTEND(O WITH D AS dbl, NAME AS nm VIA customer_id BIND TO C) SELECT O, W, V, "
     "W[customer_name] AS N",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"id", Value(1)}, {"customer_id", Value(7)}}),
       Value::dict({{"id", Value(1)}, {"customer_id", Value(7)}, {"customer_name", Value("n7")}}),
       Value::dict(
           {{"id", Value(1)}, {"customer_id", Value(7)}, {"dbl", Value(14)}, {"nm", Value("n7")}}),
       Value("n7")}},
     {},
     "default",
     SqlEmitter::SQLGLOT},
    {"extend an array by an aggregate for trino on the tree road",
     "WITH C := INPUT(BIGINT), X := INPUT(BIGINT), S := SUM(X) GROUP BY C, "
     "O := ARRAY[ROW(1 AS id, 8 AS k)], W := EXTEND(O WITH S AS total VIA k BIND TO C) SELECT W "
     "FOR (C, X) := BIND_VALUES(ARRAY(ROW(7, 1)))",
     LanguageEnum::TRINO,
     {},
     {},
     "default",
     SqlEmitter::SQLGLOT},
    {"extend an extended row by two bound fields on the tree road",
     "WITH A := INPUT(BIGINT), B := INPUT(BIGINT), S := A + B, P := A * B, O := ROW(2 AS x, 3 AS "
     "y), W := EXTEND(O WITH S AS s VIA x, y BIND TO A, B), V := EXTEND(W WITH P AS p VIA x, y "
     "BIND TO A, B) SELECT V",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"x", Value(2)}, {"y", Value(3)}, {"s", Value(5)}, {"p", Value(6)}})}},
     {},
     "default",
     SqlEmitter::SQLGLOT},
    {"extend an empty array on the tree road",
     "WITH C := INPUT(BIGINT), D := C * 10, O := CAST(ARRAY[] AS ARRAY<ROW<id BIGINT, k BIGINT>>), "
     "W := EXTEND(O WITH D AS tenfold VIA k BIND TO C) SELECT W",
     LanguageEnum::DUCKDB,
     {{Value::list({})}},
     {},
     "default",
     SqlEmitter::SQLGLOT},
    {"extend the row of every bound input on the tree road",
     "WITH K := INPUT(BIGINT), C := INPUT(BIGINT), D := C + 1, O := ROW(K AS id, K * 10 AS c), "
     "W := EXTEND(O WITH D AS next VIA c BIND TO C) SELECT K, W FOR K := BIND_VALUES(ARRAY(2, 1)) "
     "ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"id", Value(1)}, {"c", Value(10)}, {"next", Value(11)}})},
      {Value(2), Value::dict({{"id", Value(2)}, {"c", Value(20)}, {"next", Value(21)}})}},
     {},
     "default",
     SqlEmitter::SQLGLOT},
    {"extend each row of an array for trino on the tree road",
     "WITH C := INPUT(BIGINT), D := C * 10, O := ARRAY[ROW(1 AS id, 8 AS k)], "
     "W := EXTEND(O WITH D AS tenfold VIA k BIND TO C) SELECT W",
     LanguageEnum::TRINO,
     {},
     {},
     "default",
     SqlEmitter::SQLGLOT},
    {"extend each row of an array for bigquery on the tree road",
     "WITH C := INPUT(BIGINT), D := C * 10, O := ARRAY[ROW(1 AS id, 8 AS k)], "
     "W := EXTEND(O WITH D AS tenfold VIA k BIND TO C) SELECT W",
     LanguageEnum::BIGQUERY,
     {},
     {},
     "default",
     SqlEmitter::SQLGLOT},
    // Array merges, full-table aggregates and the array transforms.
    {"array merge join via a shared field",
     "SELECT ARRAY_MERGE(ARRAY[ROW(1 AS num, 'A' AS letter), ROW(2 AS num, 'B' AS letter)], "
     "ARRAY[ROW(2 AS num, FALSE AS odd), ROW(1 AS num, TRUE AS odd)] VIA num) AS m",
     LanguageEnum::DUCKDB,
     {{Value::list(
         {Value::dict({{"num", Value(1)}, {"letter", Value("A")}, {"odd", Value(true)}}),
          Value::dict({{"num", Value(2)}, {"letter", Value("B")}, {"odd", Value(false)}})})}},
     {}},
    {"aggregates over the whole table computed together",
     "WITH K := INPUT(BIGINT), S := SUM(K), A := MAX(K), N := COUNT(K) SELECT S, A, N "
     "FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4))",
     LanguageEnum::DUCKDB,
     {{Value(10), Value(4), Value(4)}},
     {}},
    {"aggregates of one grouping computed together",
     "WITH K := INPUT(BIGINT), G := K % 2, S := SUM(K) GROUP BY G, A := MAX(K) GROUP BY G "
     "SELECT G, S, A FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4)) ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(0), Value(6), Value(4)}, {Value(1), Value(4), Value(3)}},
     {}},
    // A presentation WHERE filters the groups of the selected aggregates. Its conditions on
    // the keys, on formulas and lookups of the keys, on selected aggregates and on constants
    // keep each group's total; the rows are those of a hand-written GROUP BY ... HAVING over
    // the same rows (a coarser aggregate beside a finer one is its SUM(...) OVER (PARTITION
    // BY g) at the finer grain). A condition on an input that the GROUP BY does not fix is
    // refused: it regrouped the aggregate by that input.
#define WHERE_GROUPED                                                                \
  "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), H := INPUT(BIGINT), S := SUM(K) " \
  "GROUP BY G, T := SUM(K) GROUP BY (G, H)"
#define WHERE_ROWS                                                                     \
  " FOR (K, G, H) := BIND_VALUES(ARRAY(ROW(1, 1, 1), ROW(2, 1, 2), ROW(-5, 1, 2), " \
  "ROW(10, 2, 1), ROW(4, 3, 1)))"
    {"where on a formula of the group key",
     WHERE_GROUPED " SELECT G, S" WHERE_ROWS " WHERE G * 2 > 3 ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(2), Value(10)}, {Value(3), Value(4)}},
     {}},
    {"where on a lookup keyed by the group key",
     WHERE_GROUPED ", N := CONCAT('n', G::VARCHAR), G2 := G + 1, L := RELATED(N VIA G2) "
     "SELECT G, S" WHERE_ROWS " WHERE L <> 'n3' ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(-2)}, {Value(3), Value(4)}},
     {}},
    {"where on the aggregate a constant and the key",
     WHERE_GROUPED ", C := 3 SELECT G, S" WHERE_ROWS " WHERE S > 0 AND C > 1 AND G < 3",
     LanguageEnum::DUCKDB,
     {{Value(2), Value(10)}},
     {}},
    {"where on the formula the aggregate groups by",
     WHERE_GROUPED ", P := SUM(K) GROUP BY (K % 2) SELECT K % 2 AS R, P" WHERE_ROWS
     " WHERE K % 2 = 0",
     LanguageEnum::DUCKDB,
     {{Value(0), Value(16)}},
     {}},
    // An aggregate shown, filtered or ordered beside rows finer than its groups gives each
    // row its group's value (a bare one the total of every row): grouping it by the rows
    // gave each row an aggregate over itself.
#define GROUPED_BESIDE_ROWS                                                                   \
  "WITH K := INPUT(BIGINT), G := K % 2, S := SUM(K) GROUP BY G, T := COUNT(*), M := MAX(K) " \
  "GROUP BY (G, K), CS := SUM(K) OVER (), X := MAX(S), Y := SUM(K), KS := SUM(K * S), "   \
  "N := SUM(K) FILTER (WHERE S > 4) "
#define ROWS_1_TO_4 " FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4))"
    {"grouped aggregate beside the rows it groups",
     GROUPED_BESIDE_ROWS "SELECT K, G, S" ROWS_1_TO_4 " ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(1), Value(4)},
      {Value(2), Value(0), Value(6)},
      {Value(3), Value(1), Value(4)},
      {Value(4), Value(0), Value(6)}},
     {}},
    {"grouped aggregate beside its rows and a finer aggregate",
     GROUPED_BESIDE_ROWS "SELECT K, S, M" ROWS_1_TO_4 " ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(4), Value(1)},
      {Value(2), Value(6), Value(2)},
      {Value(3), Value(4), Value(3)},
      {Value(4), Value(6), Value(4)}},
     {}},
    {"where on a grouped aggregate over finer rows",
     GROUPED_BESIDE_ROWS "SELECT K * 10 AS K10" ROWS_1_TO_4 " WHERE S > 4 ORDER BY K10",
     LanguageEnum::DUCKDB,
     {{Value(20)}, {Value(40)}},
     {}},
    {"where on a bare total over rows", GROUPED_BESIDE_ROWS "SELECT K" ROWS_1_TO_4
     " WHERE T > 3 ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1)}, {Value(2)}, {Value(3)}, {Value(4)}},
     {}},
    {"rows ordered by their group's aggregate",
     GROUPED_BESIDE_ROWS "SELECT K" ROWS_1_TO_4 " ORDER BY S, K",
     LanguageEnum::DUCKDB,
     {{Value(1)}, {Value(3)}, {Value(2)}, {Value(4)}},
     {}},
    {"bare totals beside a window over the rows",
     GROUPED_BESIDE_ROWS "SELECT CS, T, 0 - CS AS NEG" ROWS_1_TO_4,
     LanguageEnum::DUCKDB,
     {{Value(10), Value(4), Value(-10)},
      {Value(10), Value(4), Value(-10)},
      {Value(10), Value(4), Value(-10)},
      {Value(10), Value(4), Value(-10)}},
     {}},
    {"total of a grouped aggregate beside a total of the rows",
     GROUPED_BESIDE_ROWS "SELECT X, Y" ROWS_1_TO_4,
     LanguageEnum::DUCKDB,
     {{Value(6), Value(10)}},
     {}},
    {"total of the rows times their group's aggregate",
     GROUPED_BESIDE_ROWS "SELECT KS, N" ROWS_1_TO_4,
     LanguageEnum::DUCKDB,
     {{Value(52), Value(6)}},
     {}},
#undef ROWS_1_TO_4
#undef GROUPED_BESIDE_ROWS
    // A TRANSFORM or an ARRAY_MERGE over arrays aggregated per group gathers their elements
    // per group: it gives one result for each group, which a later total, window or lookup
    // reads once, not once for each row of the inputs below the aggregate. An array that
    // also holds a value of each row stays at the rows. The rows are those of a hand-written
    // query grouping the values 1 to 5 by their parity.
#define GROUPED_ARRAYS                                                                       \
  "WITH K := INPUT(BIGINT), G := K % 2, A := ARRAY_AGG(ROW(K AS k)) GROUP BY G, "           \
  "T := A.TRANSFORM(SELECT SUM(k) AS s).UNWRAP_ONE(), AA := ARRAY_AGG(ROW(K AS a)) GROUP BY " \
  "G, CC := ARRAY_AGG(ROW(K * 10 AS b)) GROUP BY G, M := ARRAY_MERGE(AA, CC ON b = a * 10), " \
  "N := ARRAY_LENGTH(M), "
#define VALUES_1_TO_5 " FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4, 5))"
    {"transform and merge over arrays aggregated per group, with a window",
     GROUPED_ARRAYS "R := RANK() OVER (ORDER BY T) SELECT G, T, R, N" VALUES_1_TO_5 " ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(0), Value(6), Value(1), Value(2)}, {Value(1), Value(9), Value(2), Value(3)}},
     {}},
    {"totals of a transform and a merge over arrays aggregated per group",
     GROUPED_ARRAYS "ST := SUM(T), SN := SUM(N) SELECT ST, SN" VALUES_1_TO_5,
     LanguageEnum::DUCKDB,
     {{Value(15), Value(5)}},
     {}},
    {"lookup of a transform over an array aggregated per group",
     GROUPED_ARRAYS "J := INPUT(BIGINT), RT := RELATED(T VIA J BIND TO G) SELECT J, RT FOR "
     "J := BIND_VALUES(ARRAY(0, 1)), NESTED K := BIND_VALUES(ARRAY(1, 2, 3, 4, 5)) ORDER BY J",
     LanguageEnum::DUCKDB,
     {{Value(0), Value(6)}, {Value(1), Value(9)}},
     {}},
    {"transform over an array of a group's aggregate and a row's value",
     "WITH K := INPUT(BIGINT), G := K % 2, MX := MAX(K) GROUP BY G, ARR := ARRAY[ROW(MX AS x), "
     "ROW(K AS x)], T := ARR.TRANSFORM(SELECT SUM(x) AS s).UNWRAP_ONE() SELECT K, T"
     VALUES_1_TO_5 " ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(6)}, {Value(2), Value(6)}, {Value(3), Value(8)}, {Value(4), Value(8)},
      {Value(5), Value(10)}},
     {}},
    // A window that reads no input still differs from row to row: the array stays at the rows.
    {"transform over an array of a group's aggregate and a row number",
     "WITH K := INPUT(BIGINT), G := K % 2, MX := MAX(K) GROUP BY G, RN := ROW_NUMBER() OVER (), "
     "ARR := ARRAY[ROW(MX AS x), ROW(RN AS x)], T := ARR.TRANSFORM(SELECT SUM(x) AS s).UNWRAP_ONE() "
     "SELECT K, RN, T" VALUES_1_TO_5 " ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(1), Value(6)}, {Value(2), Value(2), Value(6)}, {Value(3), Value(3), Value(8)},
      {Value(4), Value(4), Value(8)}, {Value(5), Value(5), Value(10)}},
     {}},
    // Rows that repeat an input differ in a window: an array built from it is one per row,
    // and a stage over it gave every row of the input the result of one of them.
#define REPEATED_INPUT_WINDOW                                                                \
  "WITH K := INPUT(BIGINT), RN := ROW_NUMBER() OVER (ORDER BY K), A := ARRAY[ROW(RN AS x)], " \
  "B := ARRAY[ROW(RN AS x, K AS y)], "
#define REPEATED_INPUT_ROWS " FOR K := BIND_VALUES(ARRAY(1, 1, 2)) ORDER BY RN"
    {"transform over an array of a window of rows that repeat an input",
     REPEATED_INPUT_WINDOW "T := A.TRANSFORM(SELECT SUM(x) * 10 AS s).UNWRAP_ONE() "
                           "SELECT K, RN, T" REPEATED_INPUT_ROWS,
     LanguageEnum::DUCKDB,
     {{Value(1), Value(1), Value(10)}, {Value(1), Value(2), Value(20)},
      {Value(2), Value(3), Value(30)}},
     {}},
    {"array merge of arrays of a window of rows that repeat an input",
     REPEATED_INPUT_WINDOW "M := ARRAY_MERGE(A, B VIA x) SELECT K, RN, M" REPEATED_INPUT_ROWS,
     LanguageEnum::DUCKDB,
     {{Value(1), Value(1), Value::list({Value::dict({{"x", Value(1)}, {"y", Value(1)}})})},
      {Value(1), Value(2), Value::list({Value::dict({{"x", Value(2)}, {"y", Value(1)}})})},
      {Value(2), Value(3), Value::list({Value::dict({{"x", Value(3)}, {"y", Value(2)}})})}},
     {}},
#undef REPEATED_INPUT_ROWS
#undef REPEATED_INPUT_WINDOW
    // An array aggregated without GROUP BY is one value over all the rows: its TRANSFORM is one
    // row, and a row reading it gets that one result (it was one row per input row).
#define TOTAL_ARRAY                                                                          \
  "WITH K := INPUT(BIGINT), A := ARRAY_AGG(ROW(K AS v)), T := A.TRANSFORM(SELECT COUNT(*) AS " \
  "n, SUM(v) AS s), "
    {"transform over an array of totals",
     TOTAL_ARRAY "N := T[n][1] SELECT T, N" VALUES_1_TO_5,
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"n", Value(5)}, {"s", Value(15)}})}), Value(5)}},
     {}},
    {"rows reading a transform over an array of totals",
     TOTAL_ARRAY "X := K * 100 + T[s][1] SELECT K, X" VALUES_1_TO_5 " ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(115)}, {Value(2), Value(215)}, {Value(3), Value(315)}, {Value(4), Value(415)},
      {Value(5), Value(515)}},
     {}},
#undef TOTAL_ARRAY
#undef VALUES_1_TO_5
#undef GROUPED_ARRAYS
    // An EXTEND ... ON over a row of a group's aggregate joins the inner rows once for each
    // group, as a hand-written count of the values up to each group's maximum does.
#define ROW_OF_GROUP_AGGREGATE                                                                \
  "WITH K := INPUT(BIGINT), V := INPUT(BIGINT), G := K % 2, MX := MAX(K) GROUP BY G, RW := "   \
  "ROW(MX AS m), X := EXTEND(RW WITH COUNT(*) AS n ON V <= BASE[m]), N := X[n], TOT := SUM(N) "
#define ROW_OF_GROUP_AGGREGATE_FOR                                                    \
  " FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4, 5)), NESTED V := BIND_VALUES(ARRAY(1, 2, 3, " \
  "5))"
    {"extend on over a row of a group's aggregate",
     ROW_OF_GROUP_AGGREGATE "SELECT G, N" ROW_OF_GROUP_AGGREGATE_FOR " ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(0), Value(3)}, {Value(1), Value(4)}},
     {}},
    {"total of an extend on over a row of a group's aggregate",
     ROW_OF_GROUP_AGGREGATE "SELECT TOT" ROW_OF_GROUP_AGGREGATE_FOR,
     LanguageEnum::DUCKDB,
     {{Value(7)}},
     {}},
#undef ROW_OF_GROUP_AGGREGATE_FOR
#undef ROW_OF_GROUP_AGGREGATE
    // The LIMIT and OFFSET of a TRANSFORM's inner query keep the rows a hand-written
    // ORDER BY ... LIMIT ... OFFSET over the elements keeps: OFFSET n skips the first n, per
    // outer row as well.
    {"transform inner limit and offset",
     "SELECT ARRAY[ROW(1 AS i), ROW(2 AS i), ROW(3 AS i), ROW(4 AS i)].TRANSFORM(SELECT i ORDER "
     "BY i LIMIT 2 OFFSET 1) AS a, ARRAY[ROW(1 AS i), ROW(2 AS i)].TRANSFORM(SELECT i ORDER BY i "
     "LIMIT 5 OFFSET 1) AS b, ARRAY[ROW(1 AS i)].TRANSFORM(SELECT i ORDER BY i LIMIT 1 OFFSET 1) "
     "AS c",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"i", Value(2)}}), Value::dict({{"i", Value(3)}})}),
       Value::list({Value::dict({{"i", Value(2)}})}), Value::list({})}},
     {}},
    {"transform inner offset per outer row",
     "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS i), ROW(K + 1 AS i), ROW(K + 2 AS i)], "
     "T := A.TRANSFORM(SELECT i ORDER BY i DESC LIMIT 1 OFFSET 1) SELECT K, T FOR K := "
     "BIND_VALUES(ARRAY(1, 10)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"i", Value(2)}})})},
      {Value(10), Value::list({Value::dict({{"i", Value(11)}})})}},
     {}},
    // An aggregate read beside the inner rows of an EXTEND ... ON (over a row or an array of
    // rows) or of a TRANSFORM gives each inner row its group's value for the one base or outer
    // row the inner query is for, and a bare total the total of all the inner rows: grouped by
    // the inner rows, each row got an aggregate over itself. The rows are those of a
    // hand-written query over the lines beside SUM(q) OVER (PARTITION BY o).
#define INNER_ROWS                                                                            \
  "WITH O := INPUT(BIGINT), L := INPUT(BIGINT), LINES := INLINE_COLUMNS(id BIGINT BIND TO L, " \
  "o BIGINT, q BIGINT FROM CSV(id,o,q\n1,10,3\n2,10,1\n3,11,4\n4,12,2\n5,12,6)), "             \
  "L_O := LINES[o], L_Q := LINES[q], OQ := SUM(L_Q) GROUP BY L_O, B := ROW(O AS id), "
#define INNER_ROWS_FOR                                                                  \
  " FOR O := BIND_VALUES(ARRAY(10, 11, 12, 13)), NESTED L := BIND_VALUES(ARRAY(1, 2, 3, " \
  "4, 5)) ORDER BY O"
#define INNER_ROWS_OF_ARRAY " FOR NESTED L := BIND_VALUES(ARRAY(1, 2, 3, 4, 5))"
    {"extend on reading an aggregate beside its inner rows",
     INNER_ROWS "SH := L_Q * 100 / OQ, X := EXTEND(B WITH MAX(SH) AS m, SUM(OQ - L_Q) AS d ON "
     "L_O = BASE[id]) SELECT O, X[m] AS m, X[d] AS d" INNER_ROWS_FOR,
     LanguageEnum::DUCKDB,
     {{Value(10), Value(75.0), Value(4)},
      {Value(11), Value(100.0), Value(0)},
      {Value(12), Value(75.0), Value(8)},
      {Value(13), Value(), Value()}},
     {}},
    {"extend on reading a total and a finer aggregate beside its inner rows",
     INNER_ROWS "TOT := SUM(L_Q), FY := SUM(L_Q * OQ) GROUP BY (L_O, L_Q), X := EXTEND(B WITH "
     "MAX(TOT) AS t, MAX(FY) AS y ON L_O = BASE[id]) SELECT O, X[t] AS t, X[y] AS y"
     INNER_ROWS_FOR,
     LanguageEnum::DUCKDB,
     {{Value(10), Value(16), Value(12)},
      {Value(11), Value(16), Value(16)},
      {Value(12), Value(16), Value(48)},
      {Value(13), Value(), Value()}},
     {}},
    {"extend on over an array reading an aggregate beside its inner rows",
     INNER_ROWS "A := ARRAY[ROW(10 AS id), ROW(12 AS id)], X := EXTEND(A WITH SUM(OQ - L_Q) AS d "
     "ON L_O = BASE[id]) SELECT X" INNER_ROWS_OF_ARRAY,
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"id", Value(10)}, {"d", Value(4)}}),
                    Value::dict({{"id", Value(12)}, {"d", Value(8)}})})}},
     {}},
    {"related on reading an aggregate beside its inner rows",
     "WITH ORD := ENTITY(), LIN := ENTITY(), O := INPUT(BIGINT#ORD), L := INPUT(BIGINT#LIN), "
     "LINES := INLINE_COLUMNS(id BIGINT BIND TO L, o BIGINT, q BIGINT FROM CSV(id,o,q\n1,10,3\n"
     "2,10,1\n3,11,4\n4,12,2\n5,12,6)), L_O := LINES[o], L_Q := LINES[q], OQ := SUM(L_Q) GROUP BY "
     "L_O, SH := L_Q * 100 / OQ, MS := MAX(SH), D := SUM(OQ - L_Q), M := L_O = O, "
     "T := RELATED(MS ON M), TD := RELATED(D ON M) SELECT O, T, TD FOR CROSS O := "
     "BIND_VALUES(ARRAY(10, 11, 12, 13)), NESTED L := BIND_VALUES(ARRAY(1, 2, 3, 4, 5)) ORDER BY O",
     LanguageEnum::DUCKDB,
     {{Value(10), Value(75.0), Value(4)},
      {Value(11), Value(100.0), Value(0)},
      {Value(12), Value(75.0), Value(8)},
      {Value(13), Value(), Value()}},
     {}},
    {"transform reading an aggregate beside its elements",
     "WITH K := INPUT(BIGINT) SELECT K, ARRAY[ROW(K AS a, 1 AS g), ROW(K + 1 AS a, 1 AS g), "
     "ROW(5 AS a, 2 AS g)].TRANSFORM(SELECT a, SUM(a) GROUP BY g AS s ORDER BY a) AS t "
     "FOR K := BIND_VALUES(ARRAY(1, 10)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"a", Value(1)}, {"s", Value(3)}}),
                              Value::dict({{"a", Value(2)}, {"s", Value(3)}}),
                              Value::dict({{"a", Value(5)}, {"s", Value(5)}})})},
      {Value(10), Value::list({Value::dict({{"a", Value(5)}, {"s", Value(5)}}),
                               Value::dict({{"a", Value(10)}, {"s", Value(21)}}),
                               Value::dict({{"a", Value(11)}, {"s", Value(21)}})})}},
     {}},
    // A TRANSFORM whose key is NULL on a row (an input bound to NULL, or a KEY whose group is
    // NULL) transforms that row's array as any other: its packed result was looked up by an
    // equality with the NULL key and fell back to the result over no elements. The rows are
    // those of a hand-written SUM and COUNT(*) over UNNEST of each row's array.
#define NULL_CAT_LINES_REST                                                                   \
  "L := INPUT(BIGINT), LINES := INLINE_COLUMNS(id BIGINT BIND TO L, o BIGINT, cat VARCHAR, q " \
  "BIGINT FROM CSV(id,o,cat,q\n1,10,a,3\n2,10,,5\n3,11,a,4\n4,12,,1\n5,12,b,2)), L_O := "   \
  "LINES[o], L_CAT := NULLIF(LINES[cat], ''), L_Q := LINES[q], "
#define NULL_CAT_LINES "WITH " NULL_CAT_LINES_REST
#define NULL_CAT_LINES_FOR " FOR NESTED L := BIND_VALUES(ARRAY(1, 2, 3, 4, 5))"
    {"transform of a row whose key is null",
     "WITH K := INPUT(BIGINT), A := ZIP(ARRAY[K, K] AS n, ARRAY[1, 2] AS lv), "
     "T := A.TRANSFORM(SELECT COUNT(*) AS c, SUM(lv) AS s) SELECT K, T "
     "FOR K := BIND_VALUES(ARRAY(3, NULL(BIGINT))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(3), Value::list({Value::dict({{"c", Value(2)}, {"s", Value(3)}})})},
      {Value(), Value::list({Value::dict({{"c", Value(2)}, {"s", Value(3)}})})}},
     {}},
    {"transform keyed by a group that is null",
     NULL_CAT_LINES "LA := ARRAY_AGG(ROW(L_Q AS q)) GROUP BY L_CAT, T := TRANSFORM(LA USING "
     "(SELECT SUM(q) AS s, COUNT(*) AS n) WITH (KEY = L_CAT)) SELECT L_CAT, T" NULL_CAT_LINES_FOR
     " ORDER BY L_CAT NULLS FIRST",
     LanguageEnum::DUCKDB,
     {{Value(), Value::list({Value::dict({{"s", Value(6)}, {"n", Value(2)}})})},
      {Value("a"), Value::list({Value::dict({{"s", Value(7)}, {"n", Value(2)}})})},
      {Value("b"), Value::list({Value::dict({{"s", Value(2)}, {"n", Value(1)}})})}},
     {}},
    // A TRANSFORM without KEY, or an ARRAY_MERGE ... VIA, over arrays made by aggregates grouped
    // by G (or over a CARRY of such aggregates) gathers its rows by G, the rows the arrays are
    // values of: gathered by the input rows behind the aggregate, every row of a group kept its
    // own copy of the group's result, so that SELECT G, T gave a row per input row and a lookup
    // of T one row per line of the order. The rows are those of a hand-written query that
    // groups the lines by G and computes over each group's lines.
    {"transform over an array aggregated by a group",
     NULL_CAT_LINES "LA := ARRAY_AGG(ROW(L_Q AS q)) GROUP BY L_CAT, T := LA.TRANSFORM(SELECT SUM(q) "
     "AS s, COUNT(*) AS n) SELECT L_CAT, T" NULL_CAT_LINES_FOR " ORDER BY L_CAT NULLS FIRST",
     LanguageEnum::DUCKDB,
     {{Value(), Value::list({Value::dict({{"s", Value(6)}, {"n", Value(2)}})})},
      {Value("a"), Value::list({Value::dict({{"s", Value(7)}, {"n", Value(2)}})})},
      {Value("b"), Value::list({Value::dict({{"s", Value(2)}, {"n", Value(1)}})})}},
     {}},
    {"transform over an array aggregated by a formula",
     NULL_CAT_LINES "LA := ARRAY_AGG(ROW(L_Q AS q)) GROUP BY L_O % 2, T := LA.TRANSFORM(SELECT "
     "SUM(q) AS s) SELECT L_O % 2 AS par, T" NULL_CAT_LINES_FOR " ORDER BY par",
     LanguageEnum::DUCKDB,
     {{Value(0), Value::list({Value::dict({{"s", Value(11)}})})},
      {Value(1), Value::list({Value::dict({{"s", Value(4)}})})}},
     {}},
    {"transform over a carry of a group's aggregate into its aggregated array",
     NULL_CAT_LINES "NQ := SUM(L_Q) GROUP BY L_CAT, LA := ARRAY_AGG(ROW(L_Q AS q)) GROUP BY "
     "L_CAT, CR := CARRY(NQ AS tot INTO LA), T := CR.TRANSFORM(SELECT q, tot ORDER BY q) "
     "SELECT L_CAT, T" NULL_CAT_LINES_FOR " ORDER BY L_CAT NULLS FIRST",
     LanguageEnum::DUCKDB,
     {{Value(), Value::list({Value::dict({{"q", Value(1)}, {"tot", Value(6)}}),
                             Value::dict({{"q", Value(5)}, {"tot", Value(6)}})})},
      {Value("a"), Value::list({Value::dict({{"q", Value(3)}, {"tot", Value(7)}}),
                                Value::dict({{"q", Value(4)}, {"tot", Value(7)}})})},
      {Value("b"), Value::list({Value::dict({{"q", Value(2)}, {"tot", Value(2)}})})}},
     {}},
    {"lookup of a transform over an array aggregated by the looked-up key",
     "WITH O := INPUT(BIGINT), " NULL_CAT_LINES_REST "LA := ARRAY_AGG(ROW(L_Q AS q)) GROUP BY L_O, "
     "T := LA.TRANSFORM(SELECT SUM(q) AS s), OT := RELATED(T VIA O) SELECT O, OT "
     "FOR O := BIND_VALUES(ARRAY(10, 11, 12, 13)), NESTED L := BIND_VALUES(ARRAY(1, 2, 3, 4, 5)) "
     "ORDER BY O",
     LanguageEnum::DUCKDB,
     {{Value(10), Value::list({Value::dict({{"s", Value(8)}})})},
      {Value(11), Value::list({Value::dict({{"s", Value(4)}})})},
      {Value(12), Value::list({Value::dict({{"s", Value(3)}})})},
      {Value(13), Value()}},
     {}},
    {"array merge via a field of arrays aggregated by a group",
     NULL_CAT_LINES "P := ARRAY_AGG(ROW(L AS id, L_Q AS q) ORDER BY L) GROUP BY L_O, "
     "R := ARRAY_AGG(ROW(L AS id, L_CAT AS c) ORDER BY L) GROUP BY L_O, M := ARRAY_MERGE(P, R VIA "
     "id) SELECT L_O, M" NULL_CAT_LINES_FOR " ORDER BY L_O",
     LanguageEnum::DUCKDB,
     {{Value(10), Value::list({Value::dict({{"id", Value(1)}, {"q", Value(3)}, {"c", Value("a")}}),
                               Value::dict({{"id", Value(2)}, {"q", Value(5)}, {"c", Value()}})})},
      {Value(11), Value::list({Value::dict({{"id", Value(3)}, {"q", Value(4)}, {"c", Value("a")}})})},
      {Value(12), Value::list({Value::dict({{"id", Value(4)}, {"q", Value(1)}, {"c", Value()}}),
                               Value::dict({{"id", Value(5)}, {"q", Value(2)}, {"c", Value("b")}})})}},
     {}},
#undef NULL_CAT_LINES_FOR
#undef NULL_CAT_LINES
#undef NULL_CAT_LINES_REST
    {"extend on reading windows over its inner rows",
     INNER_ROWS "WQ := SUM(L_Q) OVER (PARTITION BY L_O), RN := ROW_NUMBER() OVER (PARTITION BY "
     "L_O ORDER BY L_Q DESC), X := EXTEND(B WITH MAX(WQ) AS w, SUM(L_Q) FILTER (WHERE RN = 1) "
     "AS top ON L_O = BASE[id]) SELECT O, X[w] AS w, X[top] AS top" INNER_ROWS_FOR,
     LanguageEnum::DUCKDB,
     {{Value(10), Value(4), Value(3)},
      {Value(11), Value(4), Value(4)},
      {Value(12), Value(8), Value(6)},
      {Value(13), Value(), Value()}},
     {}},
    {"extend on over an array reading a window over its inner rows",
     INNER_ROWS "WQ := SUM(L_Q) OVER (PARTITION BY L_O), A := ARRAY[ROW(10 AS id), ROW(12 AS id)], "
     "X := EXTEND(A WITH MAX(WQ) AS w ON L_O = BASE[id]) SELECT X" INNER_ROWS_OF_ARRAY,
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"id", Value(10)}, {"w", Value(4)}}),
                    Value::dict({{"id", Value(12)}, {"w", Value(8)}})})}},
     {}},
    // A field added under the name of a feature its inner query reads (MAX(L_Q) AS l_q) or
    // holds (COUNT(*) AS oq) keeps that name in the widened row: as a name of the inner query,
    // it defined the feature again as an aggregate of itself, and the request was refused.
    {"extend on adding fields named like the features they read",
     INNER_ROWS "X := EXTEND(B WITH MAX(L_Q) AS l_q, COUNT(*) AS oq ON L_O = BASE[id]) "
     "SELECT O, X[l_q] AS m, X[oq] AS n" INNER_ROWS_FOR,
     LanguageEnum::DUCKDB,
     {{Value(10), Value(3), Value(2)},
      {Value(11), Value(4), Value(1)},
      {Value(12), Value(6), Value(2)},
      {Value(13), Value(), Value(0)}},
     {}},
    {"extend on over an array adding a field named like the feature it reads",
     INNER_ROWS "A := ARRAY[ROW(10 AS id), ROW(13 AS id)], X := EXTEND(A WITH MAX(L_Q) AS l_q "
     "ON L_O = BASE[id]) SELECT X" INNER_ROWS_OF_ARRAY,
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"id", Value(10)}, {"l_q", Value(3)}}),
                    Value::dict({{"id", Value(13)}, {"l_q", Value()}})})}},
     {}},
    // A macro called in the WITH texts of an EXTEND ... ON is held by its inner query, with
    // the macro's base and inputs: no identifier of the texts names it, and the inner query
    // refused the call as MACRO-NOT-FOUND.
    {"extend on calling a macro in its added aggregates",
     INNER_ROWS "F := INPUT(BIGINT), M := MACRO(L_Q * F USING F), X := EXTEND(B WITH SUM(M(2)) "
     "AS s2, SUM(M(L_Q)) AS sq ON L_O = BASE[id]) SELECT O, X[s2] AS p, X[sq] AS r"
     INNER_ROWS_FOR,
     LanguageEnum::DUCKDB,
     {{Value(10), Value(8), Value(10)},
      {Value(11), Value(8), Value(16)},
      {Value(12), Value(16), Value(40)},
      {Value(13), Value(), Value()}},
     {}},
    // A feature that calls a macro, read by the added aggregates: it was taken for a grain of
    // its own and its macro's formula was missing from the inner query.
    {"extend on reading features that call a macro",
     INNER_ROWS "F := INPUT(BIGINT), M := MACRO(L_Q * F USING F), MQ := M(L_Q), M2 := M(2), "
     "X := EXTEND(B WITH SUM(M2) AS s2, SUM(MQ) AS sq ON L_O = BASE[id]) SELECT O, X[s2] AS p, "
     "X[sq] AS r" INNER_ROWS_FOR,
     LanguageEnum::DUCKDB,
     {{Value(10), Value(8), Value(10)},
      {Value(11), Value(8), Value(16)},
      {Value(12), Value(16), Value(40)},
      {Value(13), Value(), Value()}},
     {}},
#undef INNER_ROWS_OF_ARRAY
#undef INNER_ROWS_FOR
#undef INNER_ROWS
    // Aggregates of one grouping where one reads another, or where a count of every row sits
    // beside a total of a grouped aggregate: computed together, the first formed a cycle and
    // the count counted the groups. The rows are those of a hand-written query over the
    // bound rows and their groups by G.
#define OVER_GROUPED                                                                         \
  "WITH K := INPUT(BIGINT), G := K % 2, S := SUM(K) GROUP BY G, X := MAX(S), C := COUNT(*), " \
  "D := SUM(K), F := S + G, M := MAX(F) GROUP BY G, N := MIN(S * 10) GROUP BY G, "          \
  "FK := K + S, MK := MAX(FK) GROUP BY G "
#define ROWS_1_TO_5 " FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4, 5))"
    {"count of every row beside a total over groups", OVER_GROUPED "SELECT C, X" ROWS_1_TO_5,
     LanguageEnum::DUCKDB,
     {{Value(5), Value(9)}},
     {}},
    {"count and sum of every row beside a total over groups",
     OVER_GROUPED "SELECT C, X, D" ROWS_1_TO_5,
     LanguageEnum::DUCKDB,
     {{Value(5), Value(9), Value(15)}},
     {}},
    {"aggregate over a formula of another at its grouping",
     OVER_GROUPED "SELECT G, M, N" ROWS_1_TO_5 " ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(0), Value(6), Value(60)}, {Value(1), Value(10), Value(90)}},
     {}},
    {"aggregate over the rows and another aggregate at its grouping",
     OVER_GROUPED "SELECT G, MK" ROWS_1_TO_5 " ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(0), Value(10)}, {Value(1), Value(14)}},
     {}},
#undef ROWS_1_TO_5
#undef OVER_GROUPED
    {"where on the key two aggregates share",
     WHERE_GROUPED " SELECT G, H, S, T" WHERE_ROWS " WHERE G < 3 ORDER BY G, H",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(1), Value(-2), Value(1)},
      {Value(1), Value(2), Value(-2), Value(-3)},
      {Value(2), Value(1), Value(10), Value(10)}},
     {}},
    {"where on the finer of two aggregates keeps the coarser total",
     WHERE_GROUPED " SELECT G, S, T" WHERE_ROWS " WHERE T > 0 ORDER BY G, T",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(-2), Value(1)}, {Value(2), Value(10), Value(10)}, {Value(3), Value(4), Value(4)}},
     {}},
    {"order by the coarser of two aggregates",
     WHERE_GROUPED " SELECT G, S, T" WHERE_ROWS " ORDER BY S, T",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(-2), Value(-3)},
      {Value(1), Value(-2), Value(1)},
      {Value(3), Value(4), Value(4)},
      {Value(2), Value(10), Value(10)}},
     {}},
    {"formula over two aggregates of two grains",
     WHERE_GROUPED ", D := S - T SELECT G, T, D" WHERE_ROWS " ORDER BY G, T",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(-3), Value(1)},
      {Value(1), Value(1), Value(-3)},
      {Value(2), Value(10), Value(0)},
      {Value(3), Value(4), Value(0)}},
     {}},
    // The coarser aggregate reached only through a formula inside another one is carried
    // through the finer aggregate's stage as well (it was dropped from its groups, and the
    // formula read a column the stage no longer had).
    {"formula over a formula of the coarser of two aggregates",
     WHERE_GROUPED ", D := S * 100 + T SELECT G, D" WHERE_ROWS " ORDER BY G, D",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(-203)}, {Value(1), Value(-199)}, {Value(2), Value(1010)}, {Value(3), Value(404)}},
     {}},
    // The same through a WHERE that wraps the comparison, and through an alias of the total.
    {"where wrapping a comparison of a total and a grouped aggregate",
     "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), S := SUM(K) GROUP BY G, T := SUM(K) SELECT G, "
     "S FOR (K, G) := BIND_VALUES(ARRAY(ROW(1, 1), ROW(2, 1), ROW(10, 2))) WHERE (S * 2 > T) OR "
     "FALSE ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(2), Value(10)}},
     {}},
    {"where comparing a grouped aggregate with an alias of a total",
     "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), S := SUM(K) GROUP BY G, T0 := SUM(K), T := T0 "
     "SELECT G, S FOR (K, G) := BIND_VALUES(ARRAY(ROW(1, 1), ROW(2, 1), ROW(10, 2))) WHERE S * 2 > "
     "T ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(2), Value(10)}},
     {}},
    // An alias of the finer aggregate (named, written AS in SELECT, or an identity MACRO)
    // presents it as the aggregate itself does, beside a WHERE or ORDER BY on the coarser
    // one (it was refused as a clause at another grain).
    {"where on the coarser aggregate beside an alias of the finer",
     WHERE_GROUPED ", O := T SELECT O" WHERE_ROWS " WHERE T * 2 > S ORDER BY O",
     LanguageEnum::DUCKDB,
     {{Value(1)}, {Value(4)}, {Value(10)}},
     {}},
    {"where on the coarser aggregate beside the finer selected as another name",
     WHERE_GROUPED " SELECT T AS O" WHERE_ROWS " WHERE T * 2 > S ORDER BY O",
     LanguageEnum::DUCKDB,
     {{Value(1)}, {Value(4)}, {Value(10)}},
     {}},
    {"where on the coarser aggregate beside a macro handing on the finer",
     WHERE_GROUPED ", M := MACRO(T USING T) SELECT M(T) AS O" WHERE_ROWS
     " WHERE T * 2 > S ORDER BY O",
     LanguageEnum::DUCKDB,
     {{Value(1)}, {Value(4)}, {Value(10)}},
     {}},
    {"order by the coarser aggregate beside an alias of the finer",
     WHERE_GROUPED ", O := T SELECT O" WHERE_ROWS " ORDER BY S, O",
     LanguageEnum::DUCKDB,
     {{Value(-3)}, {Value(1)}, {Value(4)}, {Value(10)}},
     {}},
    {"where on an input the group by does not fix",
     WHERE_GROUPED " SELECT G, S" WHERE_ROWS " WHERE K > 0",
     LanguageEnum::DUCKDB,
     {},
     "STATIC-ANALYSIS-AGGREGATE-WHERE-NOT-IN-GROUP-BY"},
#undef WHERE_ROWS
#undef WHERE_GROUPED
    // Aggregates grouped by nested keys: the coarser totals are broadcast to the finer groups,
    // whichever is selected first (the rows are those of the two groupings joined on G by hand).
    {"aggregates of nested groupings selected finer first",
     "WITH K := INPUT(BIGINT), G := K % 2, H := K % 3, S := SUM(K) GROUP BY G, A := MAX(K) "
     "GROUP BY (G, H) SELECT G, H, S, A FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 6)) "
     "ORDER BY G, H",
     LanguageEnum::DUCKDB,
     {{Value(0), Value(0), Value(12), Value(6)},
      {Value(0), Value(1), Value(12), Value(4)},
      {Value(0), Value(2), Value(12), Value(2)},
      {Value(1), Value(0), Value(9), Value(3)},
      {Value(1), Value(1), Value(9), Value(1)},
      {Value(1), Value(2), Value(9), Value(5)}},
     {}},
    {"aggregates of nested groupings selected coarser second",
     "WITH K := INPUT(BIGINT), G := K % 2, H := K % 3, S := SUM(K) GROUP BY G, A := MAX(K) "
     "GROUP BY (G, H) SELECT A, S FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 6)) ORDER BY A",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(9)},
      {Value(2), Value(12)},
      {Value(3), Value(9)},
      {Value(4), Value(12)},
      {Value(5), Value(9)},
      {Value(6), Value(12)}},
     {}},
    // A formula of aggregates grouped by nested keys is at the finer grain, the coarser total
    // broadcast to it (the rows are those of the two groupings joined on G by hand); one of
    // aggregates grouped apart, or an aggregate beside one grouped by it and another key, has
    // no grain to show (it gave a row per finer combination).
    {"formula of aggregates of nested groupings",
     "WITH K := INPUT(BIGINT), G := K % 2, H := K % 3, S := SUM(K) GROUP BY G, M := MAX(K) "
     "GROUP BY (G, H) SELECT S * 100 / M AS R FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 6)) "
     "ORDER BY R",
     LanguageEnum::DUCKDB,
     {{Value(180.0)}, {Value(200.0)}, {Value(300.0)}, {Value(300.0)}, {Value(600.0)}, {Value(900.0)}},
     {}},
    {"formula of aggregates of groupings apart",
     "WITH K := INPUT(BIGINT), G := K % 2, H := K % 3, S := SUM(K) GROUP BY G, A := MAX(K) "
     "GROUP BY H SELECT S + A AS B FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 6))",
     LanguageEnum::DUCKDB,
     {},
     "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT"},
    {"aggregate beside one grouped by it and another key",
     "WITH K := INPUT(BIGINT), G := K % 2, H := K % 3, S := SUM(K) GROUP BY G, T := COUNT(*) "
     "GROUP BY (S, H) SELECT S, T FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 6))",
     LanguageEnum::DUCKDB,
     {},
     "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT"},
    // The same for a WHERE or ORDER BY on an aggregate grouped apart from the selected one (it
    // gave a row per finer combination, or none).
    {"where on an aggregate of a grouping apart from the selection",
     "WITH K := INPUT(BIGINT), G := K % 2, H := K % 3, S := SUM(K) GROUP BY G, A := MAX(K) "
     "GROUP BY H SELECT H, A FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 6)) WHERE S > 10",
     LanguageEnum::DUCKDB,
     {},
     "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT"},
    {"order by an aggregate of a grouping apart from the selection",
     "WITH K := INPUT(BIGINT), G := K % 2, H := K % 3, S := SUM(K) GROUP BY G, A := MAX(K) "
     "GROUP BY H SELECT H, A FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 6)) ORDER BY S",
     LanguageEnum::DUCKDB,
     {},
     "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT"},
    {"unnest an array of rows beside a carried input",
     "WITH K := INPUT(BIGINT), ARR := ARRAY[ROW(1 AS a, 'x' AS b), ROW(K AS a, 'y' AS b)], "
     "U := UNNEST(ARR) SELECT K, U FOR K := BIND_VALUES(ARRAY(5, 6)) ORDER BY K, U",
     LanguageEnum::DUCKDB,
     {{Value(5), Value::dict({{"a", Value(1)}, {"b", Value("x")}})},
      {Value(5), Value::dict({{"a", Value(5)}, {"b", Value("y")}})},
      {Value(6), Value::dict({{"a", Value(1)}, {"b", Value("x")}})},
      {Value(6), Value::dict({{"a", Value(6)}, {"b", Value("y")}})}},
     {}},
    {"transform output named like a row field",
     "SELECT ARRAY[ROW(1 AS a, 2 AS b)].TRANSFORM(SELECT SUM(a) AS b) AS t",
     LanguageEnum::DUCKDB,
     {},
     "TRANSFORM-OUTPUT-SHADOWS-INPUT"},
    {"transform reads an outer feature it does not import",
     "WITH Z := 3 SELECT ARRAY[ROW(1 AS a)].TRANSFORM(SELECT SUM(a) * Z AS c) AS t",
     LanguageEnum::DUCKDB,
     {},
     "TRANSFORM-FORBIDDEN-OUTER-FEATURE"},
    {"transform aggregates the rows of a constant array",
     "SELECT ARRAY[ROW(1 AS a, 2 AS b), ROW(3 AS a, 4 AS b)].TRANSFORM(SELECT SUM(a) AS s) AS t",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"s", Value(4)}})})}},
     {}},
    {"transform per input row keeps the element order",
     "WITH K := INPUT(BIGINT), ARR := ARRAY[ROW(1 AS a), ROW(K AS a), ROW(2 AS a)], "
     "T := ARR.TRANSFORM(SELECT a * 10 AS x) SELECT K, T FOR K := BIND_VALUES(ARRAY(5, 6)) ORDER "
     "BY K",
     LanguageEnum::DUCKDB,
     {{Value(5), Value::list({Value::dict({{"x", Value(10)}}), Value::dict({{"x", Value(50)}}),
                              Value::dict({{"x", Value(20)}})})},
      {Value(6), Value::list({Value::dict({{"x", Value(10)}}), Value::dict({{"x", Value(60)}}),
                              Value::dict({{"x", Value(20)}})})}},
     {}},
    {"transform whose body reads no field gives its row for each element",
     "SELECT ARRAY[ROW(1 AS a, 2 AS b)].TRANSFORM(SELECT 5 * 10 AS c) AS t, ARRAY[ROW(1 AS a), "
     "ROW(2 AS a)].TRANSFORM(WITH x := INPUT(BIGINT), b := x * 5, M := MACRO(b USING x) SELECT "
     "M(10) AS c) AS m",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"c", Value(50)}})}),
       Value::list({Value::dict({{"c", Value(50)}}), Value::dict({{"c", Value(50)}})})}},
     {}},
    {"transform whose body reads no field per input row",
     "WITH K := INPUT(BIGINT), ARR := ARRAY[ROW(K AS a), ROW(2 AS a)], "
     "T := ARR.TRANSFORM(SELECT 'x' AS c) SELECT K, T FOR K := BIND_VALUES(ARRAY(5, 6)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(5), Value::list({Value::dict({{"c", Value("x")}}), Value::dict({{"c", Value("x")}})})},
      {Value(6), Value::list({Value::dict({{"c", Value("x")}}), Value::dict({{"c", Value("x")}})})}},
     {}},
    {"transform with an aggregate and an order per input row",
     "WITH K := INPUT(BIGINT), ARR := ARRAY[ROW(1 AS g, 1 AS a), ROW(2 AS g, K AS a), ROW(1 AS g, "
     "2 AS a)], "
     "T := ARR.TRANSFORM(SELECT g, SUM(a) GROUP BY g AS s ORDER BY g DESC) "
     "SELECT K, T FOR K := BIND_VALUES(ARRAY(5, 6)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(5), Value::list({Value::dict({{"g", Value(2)}, {"s", Value(5)}}),
                              Value::dict({{"g", Value(1)}, {"s", Value(3)}})})},
      {Value(6), Value::list({Value::dict({{"g", Value(2)}, {"s", Value(6)}}),
                              Value::dict({{"g", Value(1)}, {"s", Value(3)}})})}},
     {}},
    {"transform shows each element beside its group's aggregate per input row",
     "WITH K := INPUT(BIGINT), ARR := ARRAY[ROW(1 AS g, 1 AS a), ROW(1 AS g, K AS a), ROW(2 AS g, "
     "2 AS a)], T := ARR.TRANSFORM(SELECT a, SUM(a) GROUP BY g AS s ORDER BY a) "
     "SELECT K, T FOR K := BIND_VALUES(ARRAY(5, 6)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(5), Value::list({Value::dict({{"a", Value(1)}, {"s", Value(6)}}),
                              Value::dict({{"a", Value(2)}, {"s", Value(2)}}),
                              Value::dict({{"a", Value(5)}, {"s", Value(6)}})})},
      {Value(6), Value::list({Value::dict({{"a", Value(1)}, {"s", Value(7)}}),
                              Value::dict({{"a", Value(2)}, {"s", Value(2)}}),
                              Value::dict({{"a", Value(6)}, {"s", Value(7)}})})}},
     {}},
    // Definition statements and SHOW answers (static rows; the harness has no registry).
    {"temporary definitions answer ok",
     "CREATE TEMPORARY FEATURES AS SELECT a.b.x := 1",
     LanguageEnum::DUCKDB,
     {{Value("ok")}},
     {}},
    {"persisting needs a registry store",
     "CREATE FEATURES AS SELECT a.b.x := 1",
     LanguageEnum::DUCKDB,
     {},
     "NO-REGISTRY-STORE"},
    {"show functions",
     "SHOW FUNCTIONS (COLUMNS (NAME, PARAMETERS)) LIKE 'ABS'",
     LanguageEnum::DUCKDB,
     {{Value("ABS"), Value::list({Value("expr")})}},
     {}},
    {"show signatures",
     "SHOW SIGNATURES (COLUMNS (SIGNATURE)) WHERE NAME = 'ABS'",
     LanguageEnum::DUCKDB,
     {{Value("ABS(number: T) -> T")}},
     {}},
    // RECURSE: the checks before the query is planned.
    {"recurse max level not positive",
     "WITH S := ROW(1 AS id, 0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n WHILE PREV[n] < 3 "
     "MAX_LEVEL 0) SELECT R",
     LanguageEnum::DUCKDB,
     {},
     "RECURSE-INVALID-MAX-LEVEL"},
    {"recurse seed not a row",
     "WITH S := 5, R := S.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL 3) SELECT R",
     LanguageEnum::DUCKDB,
     {},
     "RECURSE-SEED-NOT-ROW"},
    {"recurse via field not in seed",
     "WITH S := ROW(1 AS id, 0 AS parent), P := INPUT(BIGINT), C := INPUT(BIGINT), "
     "R := S.RECURSE(SELECT PREV[id] AS id VIA parentx BIND TO P FOLLOW C MAX_LEVEL 3) SELECT R",
     LanguageEnum::DUCKDB,
     {},
     "RECURSE-VIA-FIELD-NOT-IN-SEED_2"},
    {"recurse iterative counter with while and a passed-through feature",
     "WITH S := ROW(1 AS id, 0 AS n), K := 7, R := S.RECURSE(SELECT PREV[n] + 1 AS n, PREV[n] * 10 "
     "AS t "
     "WHILE PREV[n] < 2 MAX_LEVEL 10) SELECT R, K",
     LanguageEnum::DUCKDB,
     {{Value::list(
           {Value::dict(
                {{"level", Value(0)}, {"is_cycle", Value(false)}, {"n", Value(0)}, {"t", Value()}}),
            Value::dict({{"level", Value(1)},
                         {"is_cycle", Value(false)},
                         {"n", Value(1)},
                         {"t", Value(0)}}),
            Value::dict({{"level", Value(2)},
                         {"is_cycle", Value(false)},
                         {"n", Value(2)},
                         {"t", Value(10)}})}),
       Value(7)}},
     {}},
    // Constants computed on the bindings' layer are columns of the bound rows, not tables
    // of their cross join.
    {"constants beside bound inputs",
     "WITH K := INPUT(BIGINT), J := INPUT(VARCHAR), X := 5, Y := UPPER('a') "
     "SELECT K, J, X, Y FOR (K, J) := BIND_VALUES(ARRAY[ROW(1, 'p'), ROW(2, 'q')]) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("p"), Value(5), Value("A")}, {Value(2), Value("q"), Value(5), Value("A")}},
     {}},
    // A field looked up on a constant row is such a constant too, not a table.
    {"field of a constant row beside a bound input",
     "WITH K := INPUT(BIGINT), R := ROW('e' AS g, 2 AS h) "
     "SELECT K, ROW('d' AS f)[f] AS L, R[h] AS M FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("d"), Value(2)}, {Value(2), Value("d"), Value(2)}},
     {}},
    // A field of a row built on the bindings' layer from a constant of the layer below, read
    // one layer up: the collapsed levels qualified the row's column with the reading CTE
    // itself, which the query around the CTEs selects from (DuckDB refused the SQL).
    {"field of a row of a constant read above the bindings",
     "WITH K := INPUT(BIGINT) SELECT 'd' AS S, ROW(S AS f)[f] AS L "
     "FOR K := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {{Value("d"), Value("d")}, {Value("d"), Value("d")}},
     {}},
    {"constant beside an aggregate of a bound input",
     "WITH K := INPUT(BIGINT), X := 5, S := SUM(K) SELECT S, X FOR K := BIND_VALUES(ARRAY[1, 2])",
     LanguageEnum::DUCKDB,
     {{Value(3), Value(5)}},
     {}},
    // A RECURSE that reads no bound feature is computed once per row of the bindings, on a
    // stage of its own after them.
    {"recurse over a constant seed beside a bound input",
     "WITH K := INPUT(BIGINT), S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n "
     "MAX_LEVEL 1) SELECT K, R FOR K := BIND_VALUES(ARRAY[1, 2]) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1),
       Value::list(
           {Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"n", Value(1)}}),
            Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"n", Value(2)}})})},
      {Value(2),
       Value::list(
           {Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"n", Value(1)}}),
            Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"n", Value(2)}})})}},
     {}},
    // The same beside a lookup of the bound key: the bindings are gathered into the lookup's
    // source, whose stage read nothing of the RECURSE's layer before it, so that DuckDB found
    // no column R.
    {"recurse over a constant seed beside a lookup of a bound input",
     "WITH K := INPUT(BIGINT), P := INLINE_COLUMNS(id BIGINT BIND TO K, v BIGINT FROM "
     "CSV(id,v\n1,10\n2,20)), V := P[v], S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 1 "
     "AS n MAX_LEVEL 1) SELECT V, R FOR K := BIND_VALUES(ARRAY[1, 2]) ORDER BY V",
     LanguageEnum::DUCKDB,
     {{Value(10),
       Value::list(
           {Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"n", Value(1)}}),
            Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"n", Value(2)}})})},
      {Value(20),
       Value::list(
           {Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"n", Value(1)}}),
            Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"n", Value(2)}})})}},
     {}},
    {"recurse level limit stops the iteration",
     "WITH S := ROW(5 AS n), R := S.RECURSE(SELECT PREV[n] - 1 AS n MAX_LEVEL 1) SELECT R",
     LanguageEnum::DUCKDB,
     {{Value::list(
         {Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"n", Value(5)}}),
          Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"n", Value(4)}})})}},
     {}},
    {"recurse step fields need a traversal",
     "WITH S := ROW(5 AS n), R := S.RECURSE(SELECT STEP[n] AS n MAX_LEVEL 1) SELECT R",
     LanguageEnum::DUCKDB,
     {},
     "RECURSE-STEP-WITHOUT-TRAVERSAL"},
    {"recurse is refused outside duckdb",
     "WITH S := ROW(5 AS n), R := S.RECURSE(SELECT PREV[n] - 1 AS n MAX_LEVEL 1) SELECT R",
     LanguageEnum::TRINO,
     {},
     "FUNCTION-NOT-AVAILABLE_2"},
    {"recurse via key type differs from bound feature",
     "WITH S := ROW(1 AS id, 0 AS parent), P := INPUT(VARCHAR), C := INPUT(VARCHAR), "
     "R := S.RECURSE(SELECT PREV[id] AS id VIA id BIND TO P FOLLOW C MAX_LEVEL 3) SELECT R",
     LanguageEnum::DUCKDB,
     {},
     "RECURSE-BINDING-TYPE-MISMATCH-VIA"},
    {"transform keyed by a feature packs one array per key",
     "WITH K := INPUT(BIGINT), G := K % 2, ARR := ARRAY[ROW(G AS a), ROW(G * 10 AS a)], "
     "T := TRANSFORM(ARR USING (SELECT SUM(a) AS s) WITH (KEY = G)) "
     "SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"s", Value(11)}})})},
      {Value(2), Value::list({Value::dict({{"s", Value(0)}})})},
      {Value(3), Value::list({Value::dict({{"s", Value(11)}})})}},
     {}},
    {"transform with two aggregates of one grouping per input row",
     "WITH K := INPUT(BIGINT), ARR := ARRAY[ROW(1 AS a), ROW(K AS a)], "
     "T := ARR.TRANSFORM(SELECT SUM(a) AS s, MAX(a) AS m) "
     "SELECT K, T FOR K := BIND_VALUES(ARRAY(5, 6)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(5), Value::list({Value::dict({{"s", Value(6)}, {"m", Value(5)}})})},
      {Value(6), Value::list({Value::dict({{"s", Value(7)}, {"m", Value(6)}})})}},
     {}},
    // Mathematical functions: results exact in binary floating point, run for real.
    {"math roots, powers and angles",
     "SELECT SQRT(25.0E0) AS r, CBRT(-8.0E0) AS c, POW(2, 10) AS p, 2 ** 3 AS q, "
     "POWER(4.0E0, 0.5E0) AS h, DEGREES(PI()) AS d, ATAN2(0, 1) AS a, EXP(0.0E0) AS x",
     LanguageEnum::DUCKDB,
     {{Value(5.0), Value(-2.0), Value(1024), Value(8), Value(2.0), Value(180.0), Value(0.0),
       Value(1.0)}},
     {}},
    {"math non-finite values and their tests",
     "SELECT IS_NAN(NAN()) AS a, IS_INFINITE(INFINITY()) AS b, IS_FINITE(INFINITY()) AS c, "
     "IS_FINITE(0.0E0) AS d, IS_INFINITE(NAN()) AS n",
     LanguageEnum::DUCKDB,
     {{Value(true), Value(true), Value(false), Value(true), Value(false)}},
     {}},
    // CLAMP(low, high, value): crossed bounds give the lower bound.
    {"math clamp, factorial and base conversion",
     "SELECT CLAMP(0, 10, 15) AS a, CLAMP(0, 10, -3) AS b, CLAMP(15, 0, 10) AS c, "
     "FACTORIAL(0) AS f0, FACTORIAL(5) AS f5, TO_BASE(255, 16) AS t",
     LanguageEnum::DUCKDB,
     {{Value(10), Value(0), Value(15), Value(1), Value(120), Value("FF")}},
     {}},
    {"math integer and floating operands of a power do not mix",
     "SELECT POW(2, 3.0E0) AS p",
     LanguageEnum::DUCKDB,
     {},
     "FUNCTION-SIGNATURE-UNKNOWN_2"},
    {"math width buckets are refused outside trino",
     "SELECT WIDTH_BUCKET(15E0, 0E0, 100E0, 10) AS w",
     LanguageEnum::DUCKDB,
     {},
     "FUNCTION-NOT-AVAILABLE_2"},
    // BIT_COUNT counts the 64-bit two's-complement form: -1 has 64 bits set.
    {"bit count of integers",
     "SELECT BIT_COUNT(-1) AS a, BIT_COUNT(7) AS b, BIT_COUNT(0) AS c",
     LanguageEnum::DUCKDB,
     {{Value(64), Value(3), Value(0)}},
     {}},
    {"bitstring operators",
     "SELECT (BITWISE_XOR('1010'::BITSTRING, '0110'::BITSTRING) << 1)::VARCHAR AS x",
     LanguageEnum::DUCKDB,
     {{Value("1000")}},
     {}},
    {"bitwise entries serve duckdb alone",
     "SELECT BITWISE_NOT('1010'::BITSTRING) AS x",
     LanguageEnum::TRINO,
     {},
     "FUNCTION-NOT-AVAILABLE_2"},
    {"sha1 is refused for datafusion",
     "SELECT SHA1('abc') AS h",
     LanguageEnum::DATAFUSION,
     {},
     "FUNCTION-NOT-AVAILABLE_2"},
    // BigQuery has no INFINITY() nor NAN(): both roads write casts of its own (the texts go
    // to the parser check).
    {"math infinity and NaN on bigquery",
     "SELECT INFINITY() AS i, NAN() AS n, IS_INFINITE(-INFINITY()) AS b, IS_NAN(NAN()) AS c",
     LanguageEnum::BIGQUERY,
     {}},
    // Array set operations and filters over arrays of rows compare whole rows: DuckDB
    // unnests them and uses the query set operators; ARRAY_REMOVE keeps the input order.
    {"array union and except of arrays of rows",
     "SELECT ARRAY_UNION(ZIP(ARRAY[2, 1] AS a), ZIP(ARRAY[1, 3] AS a)) AS un, "
     "ARRAY_EXCEPT(ZIP(ARRAY[2, 1, 1] AS a), ZIP(ARRAY[2] AS a)) AS ex",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"a", Value(1)}}), Value::dict({{"a", Value(2)}}),
                    Value::dict({{"a", Value(3)}})}),
       Value::list({Value::dict({{"a", Value(1)}})})}},
     {}},
    // A difference of rows or of arrays that removes every element is the empty array, as
    // over scalars; the difference of a NULL array stays NULL.
    {"array except of rows that removes every element is empty",
     "SELECT ARRAY_EXCEPT(ZIP(ARRAY[1, 1] AS a), ZIP(ARRAY[1, 2] AS a)) AS ex, "
     "ARRAY_EXCEPT(ARRAY[ARRAY[1]], ARRAY[ARRAY[1]]) AS ax, "
     "ARRAY_EXCEPT(CAST(NULL AS ARRAY<ROW<a BIGINT>>), ZIP(ARRAY[1] AS a)) AS nx",
     LanguageEnum::DUCKDB,
     {{Value::list({}), Value::list({}), Value()}},
     {}},
    // The difference is NULL when either array is NULL, in every form: over scalars a NULL
    // second array gave [] and over rows or arrays the first array.
    {"array except of a null array is null",
     "SELECT ARRAY_EXCEPT(ARRAY[1, 2], CAST(NULL AS ARRAY<BIGINT>)) AS a, "
     "ARRAY_EXCEPT(CAST(NULL AS ARRAY<BIGINT>), ARRAY[1]) AS b, "
     "ARRAY_EXCEPT(ZIP(ARRAY[1] AS a), CAST(NULL AS ARRAY<ROW<a BIGINT>>)) AS c, "
     "ARRAY_EXCEPT(ARRAY[ARRAY[1]], CAST(NULL AS ARRAY<ARRAY<BIGINT>>)) AS d, "
     "ARRAY_EXCEPT(ARRAY[2, 1, 2], CAST(ARRAY[] AS ARRAY<BIGINT>)) AS f",
     LanguageEnum::DUCKDB,
     {{Value(), Value(), Value(), Value(), Value::list({Value(1), Value(2)})}},
     {}},
    // The union of two empty arrays of rows is the empty array, as over scalars; with one
    // NULL array it is the other's elements, and NULL when both are NULL.
    {"array union of empty arrays of rows is empty",
     "SELECT ARRAY_UNION(CAST(ARRAY[] AS ARRAY<ROW<a BIGINT>>), CAST(ARRAY[] AS "
     "ARRAY<ROW<a BIGINT>>)) AS u, ARRAY_UNION(CAST(NULL AS ARRAY<ROW<a BIGINT>>), "
     "ZIP(ARRAY[1] AS a)) AS v, ARRAY_UNION(CAST(NULL AS ARRAY<ARRAY<BIGINT>>), "
     "CAST(NULL AS ARRAY<ARRAY<BIGINT>>)) AS w",
     LanguageEnum::DUCKDB,
     {{Value::list({}), Value::list({Value::dict({{"a", Value(1)}})}), Value()}},
     {}},
    {"array remove of a row keeps the order of the others",
     "SELECT ARRAY_REMOVE(ZIP(ARRAY[3, 1, 3, 2] AS a), ROW(3 AS a)) AS r",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"a", Value(1)}}), Value::dict({{"a", Value(2)}})})}},
     {}},
    // The difference keeps one copy of each kept element, as over arrays of rows and on the
    // other dialects.
    {"array except keeps one copy of each element of the first array",
     "SELECT ARRAY_EXCEPT(ARRAY[2, 1, 2], ARRAY[3]) AS ex, "
     "ARRAY_EXCEPT(ARRAY['B', 'A', 'A', 'C'], ARRAY['C']) AS tx, "
     "ARRAY_DISTINCT(ARRAY[ARRAY[2], ARRAY[1], ARRAY[2]]) AS d",
     LanguageEnum::DUCKDB,
     {{Value::list({Value(1), Value(2)}), Value::list({Value("A"), Value("B")}),
       Value::list({Value::list({Value(1)}), Value::list({Value(2)})})}},
     {}},
    // An array of arrays had the family ARRAY, which no signature names: the functions typed
    // by their signatures (ARRAYARRAYGENERIC) refused it.
    {"functions typed by their signatures take arrays of arrays",
     "SELECT ARRAY_LENGTH(ARRAY[ARRAY[1], ARRAY[2]]) AS n, "
     "CARDINALITY(ARRAY[ARRAY[ARRAY[1]], ARRAY[ARRAY[2]], ARRAY[ARRAY[3]]]) AS n3, "
     "ARRAYS_OVERLAP(ARRAY[ARRAY[1], ARRAY[2]], ARRAY[ARRAY[2, 1], ARRAY[2]]) AS o, "
     "CONTAINS_SEQUENCE(ARRAY[ARRAY[1], ARRAY[2], ARRAY[3]], ARRAY[ARRAY[2], ARRAY[3]]) AS s, "
     "ARRAY[2] IN (ARRAY[1], ARRAY[2]) AS i, ARRAY[3] NOT IN (ARRAY[1], ARRAY[2]) AS ni",
     LanguageEnum::DUCKDB,
     {{Value(2), Value(3), Value(true), Value(true), Value(true), Value(true)}},
     {}},
    // IN over exact numbers compares in their common type, as `=` does: an integer against
    // DECIMAL candidates (and the reverse), integers of two widths, with the NULL rules of IN.
    // These were refused, the list being typed by its first candidate.
    {"IN over integers and decimals compares in their common type",
     "WITH K := INPUT(BIGINT), D := INPUT(DECIMAL(10,2)) "
     "SELECT K, K IN (1.5, 2) AS x1, K NOT IN (1.5) AS x2, D IN (2, 3) AS x3, "
     "D NOT IN (K, 7) AS x4, CAST(K AS INT) IN (2, NULL) AS x5, 2 IN (1.5, NULL, 2) AS x6 "
     "FOR (K, D) := BIND_VALUES(ARRAY(ROW(1, 2.50), ROW(2, 3.00), ROW(3, NULL::DECIMAL(3,2)))) "
     "ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(false), Value(true), Value(false), Value(true), Value(), Value(true)},
      {Value(2), Value(true), Value(true), Value(true), Value(true), Value(true), Value(true)},
      {Value(3), Value(false), Value(true), Value(), Value(), Value(), Value(true)}},
     {}},
    {"IN refuses a floating candidate beside an integer as = does",
     "SELECT 2 IN (2.0e0) AS r",
     LanguageEnum::DUCKDB,
     {},
     "FUNCTION-SIGNATURE-UNKNOWN_2"},
    // FLOAT and DOUBLE candidates compare as `=` compares them: at 15 digits (0.1 + 0.2 is
    // 0.3), NULL beside a NaN; and a NULL tested or listed first gives NULL unless another
    // candidate matches. Both were refused for want of a signature.
    {"IN over doubles compares as = does",
     "WITH K := INPUT(BIGINT), X := INPUT(DOUBLE) "
     "SELECT K, X IN (0.3e0, 2.0e0) AS i, X NOT IN (0.3e0) AS n, X IN (NULL, 2.0e0) AS nk, "
     "X = 0.3e0 AS eq "
     "FOR (K, X) := BIND_VALUES(ARRAY(ROW(1, 0.1e0 + 0.2e0), ROW(2, 2.0e0), "
     "ROW(3, CAST('NaN' AS DOUBLE)), ROW(4, NULL::DOUBLE))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(true), Value(false), Value(), Value(true)},
      {Value(2), Value(true), Value(true), Value(true), Value(false)},
      {Value(3), Value(), Value(), Value(), Value()},
      {Value(4), Value(), Value(), Value(), Value()}},
     {}},
    // A FLOAT equals the DOUBLE of the same value in every comparison: DuckDB casts a FLOAT to
    // the staging DECIMAL through single precision (2 became 1.999999973982208).
    {"a FLOAT compares with the equal DOUBLE as equal",
     "WITH K := INPUT(BIGINT), X := INPUT(DOUBLE), F := CAST(X AS FLOAT), D := X * 1.0e0 "
     "SELECT K, F = D AS eq, F <> D AS ne, F < D AS lt, F >= D AS ge, F BETWEEN D AND D AS bt, "
     "F IN (D, 7.0e0) AS i, D NOT IN (F) AS ni, CASE WHEN F = D THEN 1 ELSE 0 END AS cw, "
     "F < D < 3.0e0 AS ch, F <=.2 D AS le2 "
     "FOR (K, X) := BIND_VALUES(ARRAY(ROW(1, 2.0e0), ROW(2, 1.5e0), ROW(3, 0.1e0))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(true), Value(false), Value(false), Value(true), Value(true), Value(true),
       Value(false), Value(1), Value(false), Value(true)},
      {Value(2), Value(true), Value(false), Value(false), Value(true), Value(true), Value(true),
       Value(false), Value(1), Value(false), Value(true)},
      {Value(3), Value(false), Value(true), Value(false), Value(true), Value(false), Value(false),
       Value(true), Value(0), Value(false), Value(true)}},
     {}},
    {"IN with a NULL tested or listed first",
     "SELECT NULL IN (1) AS a, NULL NOT IN ('x', 'y') AS b, 1 IN (NULL) AS c, "
     "1 IN (NULL, 1) AS d, 'a' NOT IN (NULL, 'b') AS e1",
     LanguageEnum::DUCKDB,
     {{Value(), Value(), Value(), Value(true), Value()}},
     {}},
    {"IN with a NULL tested still checks the candidates against each other",
     "SELECT NULL IN ('a', 1) AS r",
     LanguageEnum::DUCKDB,
     {},
     "IN-LIST-TYPES-NOT-SAME"},
    {"array set operations of rows need one row type",
     "SELECT ARRAY_UNION(ZIP(ARRAY[1] AS a), ZIP(ARRAY[1] AS b)) AS u",
     LanguageEnum::DUCKDB,
     {},
     "ARRAY-SET-OP-ROW-SCHEMA-MISMATCH"},
    // ZIP gives each row the elements at its position: an array of rows and a row spread
    // into their fields (named after the argument when it has an AS name), a scalar the same
    // on every row, and NULL past the end of a shorter array or for a NULL element row. The
    // rows are those of the list of structs written by hand.
    {"zip of arrays beside a scalar, a row and an array of rows",
     "SELECT ZIP(ARRAY[1, 2] AS a, 5 AS b, ROW(3 AS x, 'u' AS y) AS r, ARRAY[ROW(1 AS a, 2 AS b), "
     "NULL::ROW(a BIGINT, b BIGINT)] AS q, ARRAY[ROW(7 AS c)]) AS z",
     LanguageEnum::DUCKDB,
     {{Value::list(
         {Value::dict({{"a", Value(1)}, {"b", Value(5)}, {"r_x", Value(3)}, {"r_y", Value("u")},
                       {"q_a", Value(1)}, {"q_b", Value(2)}, {"c", Value(7)}}),
          Value::dict({{"a", Value(2)}, {"b", Value(5)}, {"r_x", Value(3)}, {"r_y", Value("u")},
                       {"q_a", Value()}, {"q_b", Value()}, {"c", Value()}})})}},
     {}},
    {"zip without an array has no length to walk",
     "SELECT ZIP(5 AS b, ROW(3 AS x) AS r) AS z",
     LanguageEnum::TRINO,
     {},
     "ZIP-FN-NO-ARRAYS"},
    {"zip of a row is refused on datafusion",
     "SELECT ZIP(ARRAY[1, 2] AS a, ROW(3 AS x) AS r) AS z",
     LanguageEnum::DATAFUSION,
     {},
     "ZIP-FN-ARGUMENT-NOT-SUPPORTED-DIALECT"},
    {"array sort of rows is refused for bigquery trees",
     "SELECT ARRAY_SORT(ARRAY[ROW(2), ROW(1)]) AS s",
     LanguageEnum::BIGQUERY,
     {},
     "ARRAY-SORT-NOT-SUPPORTED-DIALECT",
     "default",
     SqlEmitter::SQLGLOT},
    // Rotation is taken modulo the length in either direction; pairs and windows are taken
    // by position; the quantifiers' operator forms reach their functions.
    {"array rotation in both directions and past the length",
     "SELECT ARRAY_ROTATE(ARRAY[1, 2, 3, 4], -1) AS r1, ARRAY_ROTATE(ARRAY[1, 2, 3, 4], 5) AS r2, "
     "ARRAY_ROTATE(ARRAY[1, 2, 3, 4], -8) AS r3, ARRAY_ROTATE(ARRAY[]::BIGINT[], 3) AS r4",
     LanguageEnum::DUCKDB,
     {{Value::list({Value(4), Value(1), Value(2), Value(3)}),
       Value::list({Value(2), Value(3), Value(4), Value(1)}),
       Value::list({Value(1), Value(2), Value(3), Value(4)}), Value::list({})}},
     {}},
    {"array pairs of fewer than two elements and a short window",
     "SELECT PERMUTATIONS(ARRAY[7]) AS p, COMBINATIONS(ARRAY[7]) AS c, "
     "NGRAMS(ARRAY[]::BIGINT[], 2) AS g",
     LanguageEnum::DUCKDB,
     {{Value::list({}), Value::list({}), Value::list({})}},
     {}},
    {"array quantifiers in operator form",
     "SELECT ARRAY_BOOL_AND(true, false) AS a, ARRAY_BOOL_OR(true, false) AS o, "
     "NONE(false, false) AS n",
     LanguageEnum::DUCKDB,
     {{Value(false), Value(true), Value(true)}},
     {}},
    {"array enumeration of rows keeps the fields after the index",
     "SELECT ARRAY_ENUMERATE_FLATTEN(ZIP(ARRAY['x', 'y'] AS v)) AS en",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"index", Value(1)}, {"v", Value("x")}}),
                    Value::dict({{"index", Value(2)}, {"v", Value("y")}})})}},
     {}},
    // VARIANT, MACRO and UDF calls expanded into plain features.
    {"variant replaces a dependency behind an intermediate",
     "WITH A := 1, D := A * 2, B := D + 1, V := VARIANT(B REPLACING A WITH 10) SELECT B, V, D",
     LanguageEnum::DUCKDB,
     {{Value(3), Value(21), Value(2)}},
     {}},
    // An inline expression spelled like a named feature computes what that feature computes,
    // but its copy under the replacement keeps its own name: it neither takes the named
    // feature's value (which gave D for V) nor reads it.
    {"variant of a bracketed expression spelled like a feature",
     "WITH A := 1, D := A * 2, V := VARIANT((A * 2) REPLACING A WITH 10) SELECT D, V",
     LanguageEnum::DUCKDB,
     {{Value(2), Value(20)}},
     {}},
    {"variant of a base that reads a bracketed copy of a feature",
     "WITH A := 1, D := A * 2, B := (A * 2) + 1, V := VARIANT(B REPLACING A WITH 10) "
     "SELECT B, V, D",
     LanguageEnum::DUCKDB,
     {{Value(3), Value(21), Value(2)}},
     {}},
    {"macro over a bracketed copy of a feature",
     "WITH A := 1, C := 2, B := A * 10 + C, N := MACRO((A * 10 + C) USING A, C), "
     "X := N(C + 1, 5) SELECT X, B",
     LanguageEnum::DUCKDB,
     {{Value(35), Value(12)}},
     {}},
    {"variant of inline copies of a feature over bound rows and in an array of rows",
     "WITH K := INPUT(BIGINT), A := 1, D := K * A, V := VARIANT((K * A) REPLACING A WITH 10), "
     "O := ARRAY[ROW(K * A AS x)], W := VARIANT(O REPLACING A WITH 10) "
     "SELECT K, D, V, W FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(1), Value(10), Value::list({Value::dict({{"x", Value(10)}})})},
      {Value(2), Value(2), Value(20), Value::list({Value::dict({{"x", Value(20)}})})}},
     {}},
    {"variant replacing with a feature and two variants of one base",
     "WITH A := 1, R := 5, B := A + 100, V := VARIANT(B REPLACING A WITH R), "
     "W := VARIANT(B REPLACING A WITH 7) SELECT B, V, W",
     LanguageEnum::DUCKDB,
     {{Value(101), Value(105), Value(107)}},
     {}},
    {"variant of a variant and of a base that misses the origin",
     "WITH A := 1, C := 2, B := A + C, V := VARIANT(B REPLACING A WITH 10), "
     "W := VARIANT(V REPLACING C WITH 20), U := VARIANT(C REPLACING A WITH 3) SELECT V, W, U",
     LanguageEnum::DUCKDB,
     {{Value(12), Value(30), Value(2)}},
     {}},
    // A VARIANT of an input that replaces nothing it reads is an input of its own: FOR binds
    // it by its name, and the input it copies needs no binding.
    {"variant of an input bound by its own name",
     "WITH X := INPUT(BIGINT), Y := INPUT(BIGINT), S := VARIANT(Y REPLACING X WITH 3) SELECT S "
     "FOR S := BIND_VALUES(ARRAY(1, 2)) ORDER BY S",
     LanguageEnum::DUCKDB,
     {{Value(1)}, {Value(2)}},
     {}},
    // A plain alias on the path to the replaced feature, replaced by a value, is that value.
    // Two features of one formula, each under a VARIANT of its own, and a macro called with
    // its own parameter beside a call of another macro over the same feature: each copy keeps
    // its own replacement, and the features themselves keep theirs.
    {"variants of two features written with one formula",
     "WITH A := 1, C := 2, B_L := A + 0, B := B_L + 1, V := VARIANT(B REPLACING A WITH 10), D := "
     "A + 0, W := VARIANT(D REPLACING A WITH C) SELECT V, W, B, D",
     LanguageEnum::DUCKDB,
     {{Value(11), Value(2), Value(2), Value(1)}},
     {}},
    {"macro called with its own parameter beside another macro over the same feature",
     "WITH A := 1, B1 := A + 1, B2 := B1 + 0, M1 := MACRO(B2 USING A), X := M1(7), MI := "
     "MACRO(B1 USING A) SELECT X, MI(A) AS Y, B2",
     LanguageEnum::DUCKDB,
     {{Value(8), Value(2), Value(2)}},
     {}},
    {"variant through an alias of the replaced feature",
     "WITH A := 1, B_L := A, B := B_L + 1, V := VARIANT(B REPLACING A WITH 10) SELECT V, B",
     LanguageEnum::DUCKDB,
     {{Value(11), Value(2)}},
     {}},
    {"macro through an alias of its parameter called with a number",
     "WITH A := 1, B_L := A, B := B_L + 1, M := MACRO(B USING A) SELECT M(5) AS X, B",
     LanguageEnum::DUCKDB,
     {{Value(6), Value(2)}},
     {}},
    {"variant with two pairs",
     "WITH A := 1, C := 2, B := A * C, V := VARIANT(B REPLACING A, C WITH 3, 4) SELECT V, B",
     LanguageEnum::DUCKDB,
     {{Value(12), Value(2)}},
     {}},
    {"variant with more origins than replacements",
     "WITH A := 1, C := 2, B := A * C, W := VARIANT(B REPLACING A, C WITH 5) SELECT W",
     LanguageEnum::DUCKDB,
     {},
     "VARIANT-REPLACING-LENGTH-MISMATCH"},
    // A VARIANT that makes the ROW of an EXTEND ... ON constant is computed per the keys of
    // the EXTEND it copies; with those keys unbound it has none to be computed per.
    {"variant of an extend on over a row made constant, its key unbound",
     "WITH K := INPUT(BIGINT), O := INPUT(BIGINT), S := INLINE_COLUMNS(id BIGINT BIND TO O, c "
     "BIGINT FROM CSV(id,c\n10,1\n11,2)), C := S[c], B := ROW(K AS id), W := EXTEND(B WITH "
     "COUNT(*) AS n ON C = BASE[id]), X := VARIANT(W REPLACING K WITH 2) SELECT X FOR NESTED O := "
     "BIND_VALUES(ARRAY(10, 11))",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-NO-OUTER-KEY"},
    // A macro whose body is its parameter gives its argument; so does a VARIANT replacing
    // its base.
    {"macro of its own parameter and variant replacing its base",
     "WITH K := INPUT(BIGINT), F := K * 2, M := MACRO(F USING F), V := VARIANT(F REPLACING F "
     "WITH K + 10) SELECT K, M(K) AS A, M(7) AS B, V, F FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER "
     "BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(1), Value(7), Value(11), Value(2)},
      {Value(2), Value(2), Value(7), Value(12), Value(4)}},
     {}},
    // Such a call is an alias of its argument: a VARIANT of the call, or of a feature reading
    // it, replaces what the argument reads.
    {"variant of a call of a macro of its own parameter",
     "WITH K := INPUT(BIGINT), F := K * 2, M := MACRO(F USING F), A := M(K * 3), D := A + 1, V "
     ":= VARIANT(A REPLACING K WITH 5), W := VARIANT(D REPLACING K WITH 0) SELECT K, A, V, W FOR "
     "K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(3), Value(15), Value(1)}, {Value(2), Value(6), Value(15), Value(1)}},
     {}},
    // A call whose argument is the input it replaces (M1(Y) of MACRO(A USING Y)), written
    // inside a formula that another call replaces that input in, reads the other call's value.
    {"macro call passing its own parameter, inside a formula another call replaces it in",
     "WITH K := INPUT(BIGINT), Y := INPUT(BIGINT), A := K + Y, M1 := MACRO(A USING Y), B := "
     "M1(Y) * 10, M2 := MACRO(B USING Y), C := M2(100) SELECT K, Y, B, C FOR CROSS K := "
     "BIND_VALUES(ARRAY(1, 2)), Y := BIND_VALUES(ARRAY(5)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(5), Value(60), Value(1010)}, {Value(2), Value(5), Value(70), Value(1020)}},
     {}},
    // A call of a macro whose body lists a feature inside a call's arguments (LEAST(P, 1)),
    // beside a VARIANT of that call which replaces the feature: the call reads the copy of the
    // feature under its own argument alone, not the one under the VARIANT's wider pairs.
    {"macro call beside a variant of it that replaces a feature its body lists",
     "WITH K := INPUT(BIGINT), P := IF(K = 2, CAST(NULL AS BIGINT), K * 10), Z := "
     "INPUT(BIGINT), M0 := MACRO((1 + P) USING Z), B := COALESCE(M0(Z), LEAST(P, 1)), M1 := "
     "MACRO(B USING Z), C := M1(0), V := VARIANT(C REPLACING P WITH 7) SELECT K, C, V FOR K := "
     "BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(11), Value(8)}, {Value(2), Value(), Value(8)}},
     {}},
    // A VARIANT, or a macro call, is its base computed again: a VARIANT above it that
    // replaces that base, or a base further down its chain, replaces the VARIANT itself, with
    // the replacement read where it was written (X * 100 reads X, not the inner 3).
    {"variant replacing the base of an inner variant",
     "WITH K := INPUT(BIGINT), X := K * 2, P := X + K, W := VARIANT(P REPLACING X WITH 3), C := "
     "COALESCE(W, 0), V := VARIANT(C REPLACING P WITH 7), V2 := VARIANT(C REPLACING P WITH X * "
     "100) SELECT K, C, V, V2 FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(4), Value(7), Value(200)}, {Value(2), Value(5), Value(7), Value(400)}},
     {}},
    {"variant or macro call replacing the base of an inner macro call",
     "WITH K := INPUT(BIGINT), X := K * 2, P := X + K, M := MACRO(P USING X), N := "
     "MACRO(COALESCE(M(3), 0) USING P), D := M(3) + 1, V := VARIANT(D REPLACING P WITH K) SELECT "
     "K, N(9) AS A, N(K * 10) AS B, D, V FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(9), Value(10), Value(5), Value(2)},
      {Value(2), Value(9), Value(20), Value(6), Value(3)}},
     {}},
    {"selected variant of a variant chain whose inner base it replaces",
     "WITH K := INPUT(BIGINT), X := K * 2, P := X + K, W2 := VARIANT(P REPLACING X WITH 3), W := "
     "VARIANT(W2 REPLACING K WITH 1), V := VARIANT(W REPLACING W2 WITH 7), U := VARIANT(W "
     "REPLACING P WITH K * 5) SELECT K, W, V, U FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(4), Value(7), Value(5)}, {Value(2), Value(4), Value(7), Value(10)}},
     {}},
    // The same call read through a formula between (D := M1(Y) + 1, B := D * 10): the copy of
    // that formula under the other call's input reads the call as the request defined it.
    {"macro call passing its own parameter, read through a formula another call replaces it in",
     "WITH K := INPUT(BIGINT), Y := INPUT(BIGINT), A := K + Y, M1 := MACRO(A USING Y), D := "
     "M1(Y) + 1, B := D * 10, M2 := MACRO(B USING Y), C := M2(100) SELECT K, Y, B, C FOR CROSS "
     "K := BIND_VALUES(ARRAY(1, 2)), Y := BIND_VALUES(ARRAY(5)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(5), Value(70), Value(1020)}, {Value(2), Value(5), Value(80), Value(1030)}},
     {}},
    {"macro calls with one and two inputs",
     "WITH A := 1, C := 2, B := A * 10 + C, M := MACRO(B USING A), N := MACRO(B USING A, C), "
     "X := M(5), Y := N(3, 4), Z := M(6) SELECT X, Y, Z, B",
     LanguageEnum::DUCKDB,
     {{Value(52), Value(34), Value(62), Value(12)}},
     {}},
    // An input that is a macro's parameter and that the selection also reads, itself or
    // through another feature, must be bound: unbound it is refused, where it reached the SQL
    // as the internal INPUT-NOT-REWRITTEN.
    {"macro parameter the selection reads through a feature, unbound",
     "WITH K := INPUT(BIGINT), D := K * 2 + 1, M := MACRO(K * 5 USING K), F := M(D) + 1 SELECT F",
     LanguageEnum::DUCKDB,
     {},
     "NOT-VALID-FOR-EVALUATION"},
    {"macro parameter selected, unbound",
     "WITH K := INPUT(BIGINT), M := MACRO(K * 5 USING K) SELECT K, M(2) AS V",
     LanguageEnum::DUCKDB,
     {},
     "NOT-VALID-FOR-EVALUATION"},
    {"macro parameter the selection reads through a feature, bound",
     "WITH K := INPUT(BIGINT), D := K * 2 + 1, M := MACRO(K * 5 USING K), F := M(D) + 1 SELECT "
     "K, F, M(3) AS V FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(16), Value(15)}, {Value(2), Value(26), Value(15)}},
     {}},
    // The VIA key of a lookup is read at the outer scope: an INPUT named there must be bound,
    // and is refused unbound, where it reached the SQL as the internal INPUT-NOT-REWRITTEN.
    {"lookup with an unbound VIA input",
     "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), X := C * 10, T := RELATED(X VIA O) SELECT O, T",
     LanguageEnum::DUCKDB,
     {},
     "NOT-VALID-FOR-EVALUATION"},
    {"lookup with a bound VIA input",
     "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), X := C * 10, T := RELATED(X VIA O) SELECT O, T "
     "FOR O := BIND_VALUES(ARRAY(1, 2)) ORDER BY O",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(10)}, {Value(2), Value(20)}},
     {}},
    // A CSV body is data: a "*(" in it is no feature list, where it was expanded as one and its
    // listing failed as the internal INTERNAL-NESTED-QUERY-FAILED.
    {"CSV body holding a star before a parenthesis",
     "WITH K := INPUT(BIGINT), G := INPUT(VARCHAR) SELECT K, G FOR (K, G) := BIND_COLUMNS(k, g "
     "FROM CSV(k,g\n1,a\n2,b /*(c))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("a")}, {Value(2), Value("b /*(c)")}},
     {}},
    // A comment is text: a "*(" in it, or the "*" of a "/*(", is no feature list, where it was
    // expanded as one and its listing failed as the internal INTERNAL-NESTED-QUERY-FAILED.
    {"comments holding a star before a parenthesis",
     "SELECT 1 /* *(x) */ AS a, 2 /*(3) */ AS b -- *(y)\n",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2)}},
     {}},
    // A row has no constant literal: both emitters refuse it alike, where one wrote placeholder
    // text into the SQL and the other stopped with the internal LITERAL-NOT-IMPLEMENTED.
    {"EVAL_CONST of a row",
     "SELECT EVAL_CONST(ROW(1, 'x', NULL) AS ROW(id BIGINT, name VARCHAR, score DOUBLE)) AS c",
     LanguageEnum::DUCKDB,
     {},
     "EVAL-CONST-ROW-NOT-SUPPORTED"},
    {"macro called with too many arguments",
     "WITH A := 1, B := A + 1, M := MACRO(B USING A), X := M(5, 6) SELECT X",
     LanguageEnum::DUCKDB,
     {},
     "MACRO-ARITY-MISMATCH"},
    {"udf call becomes a plain call",
     "WITH F := UDF(SIGNATURE (X BIGINT) RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL (X * 2)), "
     "A := 20, C := F(A + 1) SELECT C",
     LanguageEnum::DUCKDB,
     {{Value(42)}},
     {}},
    {"variant read by another feature and a variant over text",
     "WITH A := 1, B := A + 1, V := VARIANT(B REPLACING A WITH 10), X := V * 2, N := 'x', "
     "S := CONCAT(N, '!'), T := VARIANT(S REPLACING N WITH 'y') SELECT X, T, S",
     LanguageEnum::DUCKDB,
     {{Value(22), Value("y!"), Value("x!")}},
     {}},
    {"macro argument that is a formula of the replaced feature",
     "WITH A := 2, B := A + 1, M := MACRO(B USING A), C := M(A * 4) SELECT C, B",
     LanguageEnum::DUCKDB,
     {{Value(9), Value(3)}},
     {}},
    {"variant over bound input rows and over a row",
     "WITH K := INPUT(BIGINT), A := 1, B := K + A, V := VARIANT(B REPLACING A WITH 5), "
     "R := ROW(B AS b), W := VARIANT(R REPLACING A WITH 0) "
     "SELECT K, V, W FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(6), Value::dict({{"b", Value(1)}})},
      {Value(2), Value(7), Value::dict({{"b", Value(2)}})}},
     {}},
    {"macro and udf in one request",
     "WITH F := UDF(SIGNATURE (X BIGINT) RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL (X + 1)), "
     "A := 1, B := F(A) * 3, M := MACRO(B USING A), C := M(9) SELECT B, C",
     LanguageEnum::DUCKDB,
     {{Value(6), Value(30)}},
     {}},
    // A ROW or ARRAY literal reads a macro call's result (B1) through the copy its own call
    // made, not through the copy a second macro (M1, whose base reads B1) made with A replaced
    // (which gave 81 for B1).
    {"row and array literals read a macro call that another macro copies",
     "WITH A := 1, B0 := A * 10 + 1, M0 := MACRO(B0 USING A), B1 := M0(A + 1), B2 := B1 + 0, "
     "M1 := MACRO(B2 USING A), X := M1(7) SELECT X, ROW(B1 AS f) AS L, ARRAY[B1][1] AS R, B1",
     LanguageEnum::DUCKDB,
     {{Value(81), Value::dict({{"f", Value(21)}}), Value(21), Value(21)}},
     {}},
    // Aggregate grain: a bare aggregate has one total only alone and under no row filter;
    // one TRANSFORM groups all its aggregates by the same keys.
    {"bare aggregate beside the column it sums",
     "WITH K := INPUT(BIGINT), S := SUM(K) SELECT K, S FOR K := BIND_VALUES(ARRAY(1, 2, 3))",
     LanguageEnum::DUCKDB,
     {},
     "STATIC-ANALYSIS-IMPLICIT-GROUPING"},
    {"bare aggregate under a row filter",
     "WITH K := INPUT(BIGINT), S := SUM(K) SELECT S FOR K := BIND_VALUES(ARRAY(1, 2, 3)) "
     "WHERE K > 1",
     LanguageEnum::DUCKDB,
     {},
     "STATIC-ANALYSIS-AGGREGATE-WHERE-WITHOUT-GROUP-KEY"},
    {"transform mixing two grains",
     "SELECT ARRAY[ROW(1 AS a, 2 AS g, 3 AS h)].TRANSFORM(SELECT SUM(a) GROUP BY g AS s, "
     "COUNT(a) GROUP BY h AS n) AS t",
     LanguageEnum::DUCKDB,
     {},
     "STATIC-ANALYSIS-TRANSFORM-GRAIN-CONFLICT"},
    {"row of a grouped aggregate beside a row-level output",
     "WITH K := INPUT(BIGINT), G := INPUT(VARCHAR), S := SUM(K) GROUP BY G, R := ROW(S AS s) "
     "SELECT K, R FOR (K, G) := BIND_COLUMNS(k, g FROM CSV(k,g\n1,a\n2,b))",
     LanguageEnum::DUCKDB,
     {},
     "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT"},
    // A source bound on an entity declares no second column on it.
    {"source with a second column on its key entity",
     "WITH EMPLOYEES := ENTITY(), EMP := INPUT(BIGINT#EMPLOYEES), S := INLINE_COLUMNS("
     "employee_id BIGINT#EMPLOYEES BIND TO EMP, manager_id BIGINT#EMPLOYEES FROM "
     "CSV(employee_id,manager_id\n1,2)), N := S[manager_id] SELECT EMP, N FOR EMP := BIND_VALUE(1)",
     LanguageEnum::DUCKDB,
     {},
     "STATIC-ANALYSIS-SOURCE-ENTITY-SELF-REFERENCE"},
    {"literal source repeating a bound key",
     "WITH ID := INPUT(BIGINT), S := INLINE_COLUMNS(id BIGINT BIND TO ID, name VARCHAR "
     "FROM CSV(id,name\n1,ann\n2,bob\n1,cy)), N := S[name] SELECT ID, N FOR ID := BIND_VALUE(2)",
     LanguageEnum::DUCKDB,
     {},
     "STATIC-ANALYSIS-BIND-TO-REPEATED-KEY"},
    {"source key bound to a computed feature",
     "WITH K := INPUT(BIGINT), M := K + 1, S := INLINE_COLUMNS(id BIGINT BIND TO M, name VARCHAR "
     "FROM CSV(id,name\n3,ann)), X := S[name] SELECT K, X FOR K := BIND_VALUE(2)",
     LanguageEnum::DUCKDB,
     {},
     "EXTERNAL-WITH-BINDINGS-NON-LITERAL-DEPENDENCY"},
    {"related aggregate grouped by its unique bind key",
     "WITH ORDERS_E := ENTITY(), ORDER_ID := INPUT(BIGINT#ORDERS_E), ORDERS := INLINE_COLUMNS("
     "id BIGINT BIND TO ORDER_ID, amount BIGINT FROM CSV(id,amount\n10,5\n11,7)), "
     "ORDER_KEY := ORDERS[id], ORDER_AMOUNT := ORDERS[amount], T := SUM(ORDER_AMOUNT) GROUP BY "
     "ORDER_KEY, TOTAL := RELATED(T VIA ORDER_ID) SELECT ORDER_ID, TOTAL "
     "FOR ORDER_ID := BIND_VALUES(ARRAY(10, 11))",
     LanguageEnum::DUCKDB,
     {},
     "STATIC-ANALYSIS-RELATED-GROUPING-NOOP"},
    // Geospatial functions compile for Trino (DuckDB's spatial extension is not installed
    // here, so no DuckDB case runs them); a DuckDB-only function is refused for Trino, and
    // so is the azimuth of geographies on both roads (the template wrote a bare word there).
    // BIT values come back as their bits, the padding of a length that is not a multiple
    // of eight left out.
    {"bitstring literals read back as their bits",
     "SELECT BITSTRING '101' AS b, BITSTRING '0000000011' AS c, BITSTRING '11111111' AS d",
     LanguageEnum::DUCKDB,
     {{Value("101"), Value("0000000011"), Value("11111111")}},
     {}},
    {"geospatial calls for trino",
     "WITH P := ST_GEOGPOINT(2.3522, 48.8566), Q := ST_GEOGPOINT(2.3522, 51.5074), "
     "D := ST_DISTANCE(P, Q), W := ST_DWITHIN(P, Q, 1000.0), "
     "L := ST_LENGTH(ST_GEOMFROMTEXT('LINESTRING (0 0, 3 4)')), "
     "A := ST_AZIMUTH(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(1.0, 0.0)), "
     "T := ST_GEOMETRYTYPE(GEOM_POINT 'POINT (1 2)') SELECT D, W, L, A, T",
     LanguageEnum::TRINO,
     {}},
    {"geospatial function for duckdb only",
     "SELECT ST_BUFFER(ST_GEOMPOINT(1.0, 2.0), 1.0) AS b",
     LanguageEnum::TRINO,
     {},
     "FUNCTION-NOT-AVAILABLE_2"},
    {"azimuth of geographies on trino",
     "SELECT ST_AZIMUTH(ST_GEOGPOINT(1.0, 2.0), ST_GEOGPOINT(1.0, 3.0)) AS a",
     LanguageEnum::TRINO,
     {},
     "ST-AZIMUTH-GEOG-NOT-SUPPORTED-DIALECT"},
    // EXTEND ... ON: each base row widened by aggregates over the inner rows its ON condition
    // matches; a row that matches none keeps NULL aggregates (a count of none is 0).
    {"extend on a row aggregates the matching inner rows",
     "WITH CUSTOMERS := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMERS), "
     "PAY := INPUT(ROW(cust BIGINT, amount BIGINT)), O := ROW(CUSTOMER_ID AS cid, 'x' AS seg), "
     "W := EXTEND(O WITH SUM(PAY[amount]) AS paid, COUNT(PAY[amount]) AS n ON PAY[cust] = "
     "CUSTOMER_ID) SELECT CUSTOMER_ID, W FOR CUSTOMER_ID := BIND_VALUES(ARRAY(1, 2)), NESTED PAY "
     ":= BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount), ROW(1 AS cust, 5 AS amount), ROW(3 AS "
     "cust, 7 AS amount))) ORDER BY CUSTOMER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1),
       Value::dict({{"cid", Value(1)}, {"seg", Value("x")}, {"paid", Value(15)}, {"n", Value(2)}})},
      {Value(2),
       Value::dict({{"cid", Value(2)}, {"seg", Value("x")}, {"paid", Value()}, {"n", Value(0)}})}},
     {}},
    {"extend on each element of an array by the inner rows matching its fields",
     "WITH PAY := INPUT(ROW(cust BIGINT, amount BIGINT)), O := ARRAY[ROW(1 AS cid), ROW(2 AS "
     "cid), ROW(1 AS cid)], W := EXTEND(O WITH SUM(PAY[amount]) AS paid, MAX(PAY[amount]) AS top "
     "ON PAY[cust] = BASE[cid]) SELECT W FOR NESTED PAY := BIND_VALUES(ARRAY(ROW(1 AS cust, 10 "
     "AS amount), ROW(1 AS cust, 5 AS amount), ROW(3 AS cust, 7 AS amount)))",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"cid", Value(1)}, {"paid", Value(15)}, {"top", Value(10)}}),
                    Value::dict({{"cid", Value(2)}, {"paid", Value()}, {"top", Value()}}),
                    Value::dict({{"cid", Value(1)}, {"paid", Value(15)}, {"top", Value(10)}})})}},
     {}},
    {"extend on an empty array keeps it empty",
     "WITH PAY := INPUT(ROW(cust BIGINT, amount BIGINT)), O := CAST(ARRAY[] AS ARRAY<ROW<cid "
     "BIGINT>>), W := EXTEND(O WITH SUM(PAY[amount]) AS paid ON PAY[cust] = BASE[cid]) SELECT W "
     "FOR NESTED PAY := BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount)))",
     LanguageEnum::DUCKDB,
     {{Value::list({})}},
     {}},
    // A base row whose array is NULL keeps its row, with an empty array.
    {"extend on keeps a base row whose array is null",
     "WITH K := INPUT(BIGINT), PAY := INPUT(ROW(cust BIGINT, amount BIGINT)), O := IF(K = 1, "
     "ARRAY[ROW(1 AS cid)], CAST(NULL AS ARRAY<ROW<cid BIGINT>>)), W := EXTEND(O WITH "
     "SUM(PAY[amount]) AS paid ON PAY[cust] = BASE[cid]) SELECT K, W FOR K := BIND_VALUES(ARRAY(1, "
     "2)), NESTED PAY := BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"cid", Value(1)}, {"paid", Value(10)}})})},
      {Value(2), Value::list({})}},
     {}},
    // A NULL element of the base array stays NULL: it was rebuilt from its fields, so that it
    // came out as a row of NULLs beside its own aggregates.
    {"extend on keeps a null element of the array",
     "WITH PAY := INPUT(ROW(cust BIGINT, amount BIGINT)), O := ARRAY[ROW(1 AS cid), "
     "NULL::ROW<cid BIGINT>, ROW(2 AS cid)], W := EXTEND(O WITH SUM(PAY[amount]) AS paid ON "
     "PAY[cust] = BASE[cid]) SELECT W FOR NESTED PAY := BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS "
     "amount), ROW(2 AS cust, 5 AS amount)))",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"cid", Value(1)}, {"paid", Value(10)}}), Value(),
                    Value::dict({{"cid", Value(2)}, {"paid", Value(5)}})})}},
     {}},
    {"extend on with a predicate that is not boolean",
     "WITH PAY := INPUT(ROW(cust BIGINT, amount BIGINT)), O := ARRAY[ROW(1 AS cid)], "
     "W := EXTEND(O WITH SUM(PAY[amount]) AS paid ON PAY[cust] + BASE[cid]) SELECT W "
     "FOR NESTED PAY := BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount)))",
     LanguageEnum::DUCKDB,
     {},
     "EXTEND-ON-NOT-BOOLEAN"},
    {"a feature reading a field of an extend on",
     "WITH CUSTOMERS := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMERS), PAY := "
     "INPUT(ROW(cust BIGINT, amount BIGINT)), O := ROW(CUSTOMER_ID AS cid), W := EXTEND(O WITH "
     "SUM(PAY[amount]) AS paid ON PAY[cust] = CUSTOMER_ID), P := W[paid] * 2 SELECT CUSTOMER_ID, "
     "P FOR CUSTOMER_ID := BIND_VALUES(ARRAY(1, 2)), NESTED PAY := BIND_VALUES(ARRAY(ROW(1 AS "
     "cust, 10 AS amount), ROW(1 AS cust, 5 AS amount))) ORDER BY CUSTOMER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(30)}, {Value(2), Value()}},
     {}},
    // Each EXTEND ... ON over a base is a join of its own, beside one without ON (whose base
    // field carries an entity).
    {"two extend on over one base and one without",
     "WITH CUSTOMERS := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMERS), PAY := "
     "INPUT(ROW(cust BIGINT, amount BIGINT)), K := INPUT(BIGINT#CUSTOMERS), D := UNSAFE_CAST(K "
     "AS BIGINT) * 10, O := ROW(CUSTOMER_ID AS cid), W := EXTEND(O WITH SUM(PAY[amount]) AS "
     "paid ON PAY[cust] = CUSTOMER_ID), V := EXTEND(O WITH MAX(PAY[amount]) AS top ON "
     "PAY[cust] = CUSTOMER_ID AND PAY[amount] < 10), T := EXTEND(O WITH D AS tenfold VIA cid "
     "BIND TO K) SELECT CUSTOMER_ID, W, V, T "
     "FOR CUSTOMER_ID := BIND_VALUES(ARRAY(1, 2)), NESTED PAY := BIND_VALUES(ARRAY(ROW(1 AS "
     "cust, 10 AS amount), ROW(1 AS cust, 5 AS amount))) ORDER BY CUSTOMER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"cid", Value(1)}, {"paid", Value(15)}}),
       Value::dict({{"cid", Value(1)}, {"top", Value(5)}}),
       Value::dict({{"cid", Value(1)}, {"tenfold", Value(10)}})},
      {Value(2), Value::dict({{"cid", Value(2)}, {"paid", Value()}}),
       Value::dict({{"cid", Value(2)}, {"top", Value()}}),
       Value::dict({{"cid", Value(2)}, {"tenfold", Value(20)}})}},
     {}},
    // The texts keep their string literals; the inner query is written for each dialect.
    {"extend on with a text literal in its condition",
     "WITH CUSTOMERS := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMERS), PAY := "
     "INPUT(ROW(cust BIGINT, amount BIGINT, kind VARCHAR)), O := ROW(CUSTOMER_ID AS cid), W := "
     "EXTEND(O WITH SUM(PAY[amount]) AS paid ON PAY[cust] = CUSTOMER_ID AND PAY[kind] = 'card') "
     "SELECT W FOR CUSTOMER_ID := BIND_VALUE(1), NESTED PAY := BIND_VALUES(ARRAY(ROW(1 AS cust, "
     "10 AS amount, 'card' AS kind), ROW(1 AS cust, 5 AS amount, 'cash' AS kind)))",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"cid", Value(1)}, {"paid", Value(10)}})}},
     {}},
    {"extend on a row on bigquery",
     "WITH CUSTOMERS := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMERS), PAY := "
     "INPUT(ROW(cust BIGINT, amount BIGINT)), O := ROW(CUSTOMER_ID AS cid), W := EXTEND(O WITH "
     "SUM(PAY[amount]) AS paid ON PAY[cust] = CUSTOMER_ID) SELECT W FOR CUSTOMER_ID := "
     "BIND_VALUE(1), NESTED PAY := BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount)))",
     LanguageEnum::BIGQUERY,
     {},
     {},
     "default",
     SqlEmitter::JINJA},
    // On Trino the inner query's bound rows are authored SQL adapted to Trino.
    {"extend on a row on trino",
     "WITH CUSTOMERS := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMERS), PAY := "
     "INPUT(ROW(cust BIGINT, amount BIGINT)), O := ROW(CUSTOMER_ID AS cid), W := EXTEND(O WITH "
     "SUM(PAY[amount]) AS paid ON PAY[cust] = CUSTOMER_ID) SELECT W FOR CUSTOMER_ID := "
     "BIND_VALUE(1), NESTED PAY := BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount)))",
     LanguageEnum::TRINO,
     {},
     {}},
    {"extend on an array on datafusion",
     "WITH PAY := INPUT(ROW(cust BIGINT, amount BIGINT)), O := ARRAY[ROW(1 AS cid)], W := "
     "EXTEND(O WITH SUM(PAY[amount]) AS paid ON PAY[cust] = BASE[cid]) SELECT W FOR NESTED PAY "
     ":= BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount)))",
     LanguageEnum::DATAFUSION,
     {},
     {},
     "default",
     SqlEmitter::JINJA},
    // Two aggregates of one grouping are batched into one row by the driver's rewrites.
    {"extend a row by two aggregates of one grouping",
     "WITH C := INPUT(BIGINT), X := INPUT(BIGINT), S := SUM(X) GROUP BY C, M := MAX(X) GROUP BY "
     "C, O := ROW(1 AS id, 7 AS customer_id), W := EXTEND(O WITH S AS total, M AS mx VIA "
     "customer_id BIND TO C) SELECT W FOR (C, X) := BIND_VALUES(ARRAY(ROW(7, 1), ROW(7, 2), "
     "ROW(8, 5)))",
     LanguageEnum::DUCKDB,
     {{Value::dict(
         {{"id", Value(1)}, {"customer_id", Value(7)}, {"total", Value(3)}, {"mx", Value(2)}})}},
     {}},
    // Business functions: draws follow the bound key row by row; the activity bitmap is
    // packed, aged and read in one query.
    {"deterministic draws per bound key",
     "WITH K := INPUT(VARCHAR), EXPOSED := SAMPLE_BOOL(K, 0.5E0), ARM := SAMPLE_VALUE(K, "
     "ARRAY['x', 'y'], ARRAY[1E0, 1E0]) SELECT K, EXPOSED, ARM "
     "FOR K := BIND_VALUES(ARRAY('k', 'a'))",
     LanguageEnum::DUCKDB,
     {{Value("k"), Value(false), Value("y")}, {Value("a"), Value(true), Value("x")}}},
    {"activity bitmap packed, aged and read",
     "WITH BITS := TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20', DATE '2025-01-12'], "
     "DATE '2025-01-20'), "
     "S := ACTIVITY_STATUS(BITS, 7), C := COUNT_ACTIVE(BITS, 14), "
     "B := BINARY_REPRESENTATION(UPDATE_ACTIVITY_BIT(BITS, TRUE)) SELECT BITS, S, C, B",
     LanguageEnum::DUCKDB,
     {{Value(257), Value("retained"), Value(2), Value("1000000011")}}},
    // Arguments named like the day, the table or the position the bitmap forms walk: the
    // reference days DATE and T and the bits POSITION keep their own values inside the walk.
    {"activity bitmap of features named like the walked day and position",
     "WITH DATE := DATE '2025-01-20', POSITION := 5::BIGINT, "
     "B := TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20', DATE '2025-01-19'], DATE), "
     "D := FROM_ACTIVITY_BITS(POSITION, DATE), T := DATE, "
     "C := TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20', DATE '2025-01-18'], T) "
     "SELECT B, CAST(D[1] AS VARCHAR) || ' ' || CAST(D[2] AS VARCHAR) AS S, CARDINALITY(D) AS N, C",
     LanguageEnum::DUCKDB,
     {{Value(3), Value("2025-01-20 2025-01-18"), Value(2), Value(5)}}},
    // The day bits are OR-ed, so a day listed twice sets its own bit once (a sum of powers
    // set the day before instead); the bitmap is decoded in day order, an empty bitmap to
    // [] where its aggregate gave NULL, and inside ZIP's lambda, where DuckDB refused the
    // one-row subqueries of both functions.
    {"activity bits of a repeated day and decoded inside a lambda",
     "WITH L := INPUT(BIGINT), D := ARRAY[DATE '2025-01-20', DATE '2025-01-20', "
     "DATE '2025-01-18'], T := TO_ACTIVITY_BITS(D, DATE '2025-01-20', L > 0) SELECT L, T, "
     "ZIP(FROM_ACTIVITY_BITS(L, DATE '2025-01-20') AS r) AS z, ZIP(ARRAY["
     "TO_ACTIVITY_BITS(D, DATE '2025-01-20', L > 0)] AS b) AS y "
     "FOR L := BIND_VALUES(ARRAY(0, 5)) ORDER BY L",
     LanguageEnum::DUCKDB,
     {{Value(0), Value(5), Value::list({}), Value::list({Value::dict({{"b", Value(5)}})})},
      {Value(5), Value(72057594037927941),
       Value::list({Value::dict({{"r", Value(pycompat::Date{2025, 1, 20})}}),
                    Value::dict({{"r", Value(pycompat::Date{2025, 1, 18})}})}),
       Value::list({Value::dict({{"b", Value(72057594037927941)}})})}},
     {}},
    // SCD_AT_TIME read by ZIP, whose lambda takes its value: the record in force, the first
    // of the latest time at or before the point in time, is picked without the one-row
    // subquery DuckDB refused there; none in force gives NULL.
    {"record in force of slowly changing data inside a lambda",
     "WITH L := INPUT(BIGINT), S := ARRAY[ROW(TIMESTAMP '2022-01-01 00:00:00' AS time_update, "
     "'A' AS value), ROW(IF(L > 2, TIMESTAMP '2022-09-01 00:00:00', TIMESTAMP '2022-06-01 "
     "00:00:00') AS time_update, 'B' AS value), ROW(TIMESTAMP '2022-01-01 00:00:00' AS "
     "time_update, 'C' AS value)] SELECT L, ZIP(ARRAY[SCD_AT_TIME(S, TIMESTAMP '2022-07-01 "
     "00:00:00')[value]] AS r) AS z, SCD_AT_TIME(S, TIMESTAMP '2021-07-01 00:00:00') IS NULL AS "
     "early FOR L := BIND_VALUES(ARRAY(2, 3)) ORDER BY L",
     LanguageEnum::DUCKDB,
     {{Value(2), Value::list({Value::dict({{"r", Value("B")}})}), Value(true)},
      {Value(3), Value::list({Value::dict({{"r", Value("A")}})}), Value(true)}},
     {}},
    // ARRAY_CONCAT ... DEDUPLICATE ON: each key row (NULL fields compared as equal) keeps its
    // last element at the place of its first, inside ZIP's lambda too, where DuckDB refused
    // the tree road's grouping subquery; the template road wrote the key fields as values and
    // was refused (TYPE-FEATURE-REFERENCE-IN-SQL), and an empty result is [] where it was NULL.
    {"concatenation deduplicated on key fields inside a lambda",
     "WITH L := INPUT(BIGINT), N := NULL::BIGINT, A := ARRAY[ROW(1 AS k, N AS j, 'a' AS v), "
     "ROW(1 AS k, L AS j, 'b' AS v)], B := ARRAY[ROW(1 AS k, N AS j, 'c' AS v), ROW(1 AS k, 2 AS "
     "j, 'd' AS v)], Q := ARRAY_REMOVE(B, B[1]) SELECT L, ZIP(ARRAY_CONCAT(A, B DEDUPLICATE ON "
     "k, j) AS r) AS z, ARRAY_CONCAT(ARRAY_REMOVE(Q, Q[1]), ARRAY_REMOVE(Q, Q[1]) DEDUPLICATE ON "
     "k) AS nothing FOR L := BIND_VALUES(ARRAY(2, 3)) ORDER BY L",
     LanguageEnum::DUCKDB,
     {{Value(2),
       Value::list({Value::dict({{"r_k", Value(1)}, {"r_j", Value()}, {"r_v", Value("c")}}),
                    Value::dict({{"r_k", Value(1)}, {"r_j", Value(2)}, {"r_v", Value("d")}})}),
       Value::list({})},
      {Value(3),
       Value::list({Value::dict({{"r_k", Value(1)}, {"r_j", Value()}, {"r_v", Value("c")}}),
                    Value::dict({{"r_k", Value(1)}, {"r_j", Value(3)}, {"r_v", Value("b")}}),
                    Value::dict({{"r_k", Value(1)}, {"r_j", Value(2)}, {"r_v", Value("d")}})}),
       Value::list({})}},
     {}},
    // Window functions: numbering per partition, a FILTER that keeps every row's result,
    // a WITHIN that numbers only its rows, a bounded frame and dense ranks.
    {"window numbering and filtered running sum",
     "WITH K := INPUT(BIGINT), G := INPUT(VARCHAR), V := INPUT(BIGINT), "
     "RN := ROW_NUMBER() OVER (PARTITION BY G ORDER BY K DESC), "
     "S := SUM(V) FILTER (WHERE V > 15) OVER (ORDER BY K) SELECT K, RN, S "
     "FOR (K, G, V) := BIND_COLUMNS(k, g, v FROM CSV(k,g,v\n1,a,30\n2,b,10\n3,a,20\n4,b,5)) "
     "ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2), Value(30)},
      {Value(2), Value(2), Value(30)},
      {Value(3), Value(1), Value(50)},
      {Value(4), Value(1), Value(50)}},
     {}},
    {"window lag within a predicate, a bounded frame and dense ranks",
     "WITH K := INPUT(BIGINT), V := INPUT(BIGINT), KEEP := V <> 10, "
     "L := LAG(V) WITHIN (WHERE KEEP) OVER (ORDER BY K), "
     "M := MAX(V) OVER (ORDER BY K ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING), "
     "D := DENSE_RANK() OVER (ORDER BY V DESC) SELECT K, L, M, D "
     "FOR (K, V) := BIND_COLUMNS(k, v FROM CSV(k,v\n1,30\n2,10\n3,20\n4,20)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(), Value(30), Value(1)},
      {Value(2), Value(), Value(30), Value(3)},
      {Value(3), Value(30), Value(20), Value(2)},
      {Value(4), Value(20), Value(20), Value(2)}},
     {}},
    {"window navigation skipping NULLs",
     "WITH K := INPUT(BIGINT), V := CASE WHEN K = 2 THEN NULL::BIGINT ELSE K * 10 END, "
     "P := LAG(V IGNORE NULLS) OVER (ORDER BY K), Q := LAG(V) OVER (ORDER BY K) SELECT K, P, Q "
     "FOR K := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(), Value()},
      {Value(2), Value(10), Value(10)},
      {Value(3), Value(10), Value()}},
     {}},
    {"window call short of its arguments",
     "WITH K := INPUT(BIGINT), N := NTH_VALUE(K) OVER (ORDER BY K) SELECT N "
     "FOR K := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {},
     "WINDOW-ARGUMENT-COUNT"},
    {"window function limited to DuckDB on Trino",
     "WITH K := INPUT(BIGINT), P := PRODUCT(K) OVER (ORDER BY K) SELECT P "
     "FOR K := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::TRINO,
     {},
     "FUNCTION-NOT-AVAILABLE_2"},
    // JSON parsed into a type written with round brackets, as queries spell types.
    {"json parsed into an array and into rows",
     "SELECT JSON_PARSE_AS('[1, 2, 3]', TYPE 'ARRAY(BIGINT)') AS a, "
     "JSON_PARSE_AS('{\"name\": \"Alice\", \"age\": 30}', "
     "TYPE 'ROW(name VARCHAR, age BIGINT)') AS r",
     LanguageEnum::DUCKDB,
     {{Value::list({Value(1), Value(2), Value(3)}),
       Value::dict({{"name", Value("Alice")}, {"age", Value(30)}})}},
     {}},
    // An ordered STRING_AGG inside a TRANSFORM joins the values in the order asked for.
    {"ordered string aggregate inside a transform",
     "SELECT ZIP(ARRAY[1, 1] AS g, ARRAY[2, 1] AS ord, ARRAY['b', 'a'] AS s)"
     ".TRANSFORM(SELECT STRING_AGG(s, '|' ORDER BY ord) GROUP BY g).UNWRAP_ONE() AS r",
     LanguageEnum::DUCKDB,
     {{Value("a|b")}},
     {}},
    // ARRAY_AGG and STRING_AGG without an ORDER BY of their own inside a TRANSFORM collect the
    // elements in the array's order (DuckDB gave them reversed), also cut by a LIMIT, per
    // outer row and per inner group.
    {"unordered collecting aggregates inside a transform follow the array",
     "SELECT ARRAY[ROW(1 AS a, 'x' AS s), ROW(5 AS a, 'y' AS s), ROW(3 AS a, 'z' AS s), ROW(2 AS "
     "a, 'w' AS s)].TRANSFORM(SELECT ARRAY_AGG(a) AS l, ARRAY_AGG(a LIMIT 2) AS f, STRING_AGG(s, "
     "',') AS t) AS r",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"l", Value::list({Value(1), Value(5), Value(3), Value(2)})},
                                 {"f", Value::list({Value(1), Value(5)})},
                                 {"t", Value("x,y,z,w")}})})}},
     {}},
    {"unordered collecting aggregates inside a keyed transform follow each array",
     "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS a, 'x' AS s), ROW(4 AS a, 'y' AS s), ROW(K + 2 "
     "AS a, 'z' AS s)], T := A.TRANSFORM(SELECT ARRAY_AGG(a) AS l, STRING_AGG(s, '') AS t) "
     "SELECT K, T FOR K := BIND_VALUES(ARRAY(9, 0)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(0), Value::list({Value::dict({{"l", Value::list({Value(0), Value(4), Value(2)})},
                                           {"t", Value("xyz")}})})},
      {Value(9), Value::list({Value::dict({{"l", Value::list({Value(9), Value(4), Value(11)})},
                                           {"t", Value("xyz")}})})}},
     {}},
    {"unordered array aggregate of an inner group follows the array",
     "SELECT ARRAY[ROW(1 AS a, 'x' AS s), ROW(5 AS a, 'y' AS s), ROW(3 AS a, 'z' AS s), ROW(2 AS "
     "a, 'w' AS s)].TRANSFORM(SELECT a % 2 AS g, ARRAY_AGG(s) GROUP BY a % 2 AS l ORDER BY g) AS r",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"g", Value(0)}, {"l", Value::list({Value("w")})}}),
                    Value::dict({{"g", Value(1)},
                                 {"l", Value::list({Value("x"), Value("y"), Value("z")})}})})}},
     {}},
    // An output of a TRANSFORM's inner query named like an outer feature that the stage carries
    // (its key K, the seed S of the walk its array comes from) keeps its own values: the carried
    // feature was bound under the output's name and replaced it, so that every row held the key.
    {"transform output named like its key",
     "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS t), ROW(2 AS t)], T := A.TRANSFORM(SELECT "
     "SUM(t) AS k) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"k", Value(3)}})})},
      {Value(3), Value::list({Value::dict({{"k", Value(5)}})})}},
     {}},
    {"transform rows with a field named like its key",
     "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS t), ROW(2 AS t)], T := A.TRANSFORM(SELECT t * "
     "10 AS k) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"k", Value(10)}}), Value::dict({{"k", Value(20)}})})},
      {Value(3), Value::list({Value::dict({{"k", Value(30)}}), Value::dict({{"k", Value(20)}})})}},
     {}},
    {"transform of a walk with an output named like the walk's seed",
     "WITH S := ROW(1 AS id, 0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n, PREV[n] * 10 AS t "
     "WHILE PREV[n] < 3 MAX_LEVEL 10), T := R.TRANSFORM(SELECT SUM(t) AS s, ARRAY_AGG(n) AS l) "
     "SELECT T",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict(
         {{"s", Value(30)}, {"l", Value::list({Value(0), Value(1), Value(2), Value(3)})}})})}},
     {}},
    // A name the inner query defines for itself (WITH k := SUM(t) beside the key K, a helper
    // xord beside the element number) keeps its definition: the binding took the name and
    // replaced it, so that k was the key and xord the element number.
    {"transform helper named like its key",
     "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS t), ROW(2 AS t)], T := A.TRANSFORM(WITH k := "
     "SUM(t) SELECT k * 2 AS d) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"d", Value(6)}})})},
      {Value(3), Value::list({Value::dict({{"d", Value(10)}})})}},
     {}},
    {"transform helpers named like its key and the key's other name",
     "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS t), ROW(2 AS t)], T := A.TRANSFORM(WITH "
     "xouter_k := SUM(t), k := xouter_k + 1 SELECT k AS d) SELECT K, T FOR K := "
     "BIND_VALUES(ARRAY(1, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"d", Value(4)}})})},
      {Value(3), Value::list({Value::dict({{"d", Value(6)}})})}},
     {}},
    {"transform helpers named like its key and the element number",
     "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS t), ROW(5 AS t)], T := A.TRANSFORM(WITH k := "
     "t * 10, xord := t + 1 SELECT k + xord AS d) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 3)) "
     "ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"d", Value(12)}}), Value::dict({{"d", Value(56)}})})},
      {Value(3), Value::list({Value::dict({{"d", Value(34)}}), Value::dict({{"d", Value(56)}})})}},
     {}},
    // An output named like the element number (xord) keeps its values: the element number
    // takes another name, as beside a field of that name.
    {"transform output named like the element number",
     "SELECT ARRAY[ROW(3 AS a), ROW(4 AS a)].TRANSFORM(SELECT a AS xord) AS r",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"xord", Value(3)}}), Value::dict({{"xord", Value(4)}})})}},
     {}},
    // An ARRAY_MERGE ... ON over the rows of a walk, whose fields are declared in lower case,
    // reads them by name: the predicate's n was looked up as N among fields declared n, so that
    // the merge was refused with REGISTRY-FEATURE-NOT-FOUND.
    {"array merge on a condition over the rows of a walk",
     "WITH S := ROW(1 AS id, 0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n WHILE PREV[n] < 2 "
     "MAX_LEVEL 10), B := ARRAY[ROW(2 AS m, 'two' AS w), ROW(0 AS m, 'zero' AS w)], "
     "M := ARRAY_MERGE(R, B ON n = m) SELECT M",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"level", Value(0)},
                                 {"is_cycle", Value(false)},
                                 {"n", Value(0)},
                                 {"m", Value(0)},
                                 {"w", Value("zero")}}),
                    Value::dict({{"level", Value(1)},
                                 {"is_cycle", Value(false)},
                                 {"n", Value(1)},
                                 {"m", Value()},
                                 {"w", Value()}}),
                    Value::dict({{"level", Value(2)},
                                 {"is_cycle", Value(false)},
                                 {"n", Value(2)},
                                 {"m", Value(2)},
                                 {"w", Value("two")}})})}},
     {}},
    // Rows built alike compare field by field, NULL fields included.
    {"rows holding NULL compared",
     "SELECT ROW(1::BIGINT, NULL::BIGINT) DISPLAYS AS ROW(1::BIGINT, NULL::BIGINT) AS same, "
     "ROW(1::BIGINT, NULL::BIGINT) DISPLAYS AS ROW(1::BIGINT, 2::BIGINT) AS differ, "
     "ROW(9::BIGINT, 9::BIGINT) BETWEEN ROW(0::BIGINT, NULL::BIGINT) AND ROW(2::BIGINT, "
     "2::BIGINT) AS inside, ROW(1::BIGINT, 2::BIGINT) < ROW(1::BIGINT, 3::BIGINT) AS below",
     LanguageEnum::DUCKDB,
     {{Value(true), Value(false), Value(false), Value(true)}},
     {}},
    // Requests that once crashed or escaped as uncoded errors end in a coded error.
    {"bound values reading another bound input",
     "WITH A := INPUT(BIGINT), B := INPUT(BIGINT) SELECT B "
     "FOR CROSS A := BIND_VALUES(ARRAY(1)), B := BIND_VALUES(ARRAY(A))",
     LanguageEnum::DUCKDB,
     {},
     "BIND-VALUES-NON-LITERAL-ARRAY"},
    {"double literal beyond the double range",
     "SELECT 1e400 AS x",
     LanguageEnum::DUCKDB,
     {},
     "LITERAL-FLOAT-INVALID-FORMAT"},
    {"double literal below the smallest double reads as zero",
     "SELECT 1e-400 AS x",
     LanguageEnum::DUCKDB,
     {{Value(0.0)}},
     {}},
    {"integer literal of a hundred digits",
     "SELECT 1000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "0000000000000000 AS x",
     LanguageEnum::DUCKDB,
     {},
     "LITERAL-INTEGER-INVALID-FORMAT"},
    // Constructs that meet: a RELATED aggregation whose body reads another RELATED
    // aggregation counts each key's own rows once, never crossed with the other binding's.
    {"related aggregation over a related aggregation",
     "WITH S := INPUT(BIGINT), PS_S := INPUT(BIGINT), PS_P := INPUT(BIGINT), L_S := "
     "INPUT(BIGINT), L_P := INPUT(BIGINT), L_Q := INPUT(BIGINT), L_KEY := L_P * 100 + L_S, "
     "SHIPPED := SUM(L_Q) GROUP BY L_KEY, PS_KEY := PS_P * 100 + PS_S, "
     "PS_OK := RELATED(SHIPPED VIA PS_KEY) > 0, N_OK := COUNT(*) FILTER (WHERE PS_OK) GROUP BY "
     "PS_S, T := RELATED(N_OK VIA S) SELECT S, T FOR S := BIND_VALUES(ARRAY(1, 2)), "
     "NESTED (PS_S, PS_P) := BIND_VALUES(ARRAY(ROW(1, 10), ROW(1, 11), ROW(2, 10))), "
     "NESTED (L_P, L_S, L_Q) := BIND_VALUES(ARRAY(ROW(10, 1, 5), ROW(11, 1, 7), "
     "ROW(10, 2, 1), ROW(99, 9, 1))) ORDER BY S",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2)}, {Value(2), Value(1)}},
     {}},
    // A UDF call is one operand of the expression around it, whatever its body's operators.
    {"udf calls inside operators keep their body together",
     "WITH K := INPUT(BIGINT), PLUS1 := UDF(SIGNATURE (X BIGINT) RETURNS BIGINT IMPLEMENTED AS "
     "DUCKDB SQL (X + 1)), D := PLUS1(K) * 2, M := 10 - PLUS1(K), G := -PLUS1(K + 1), "
     "A := 1, B := A * 2, MB := MACRO(B USING A), Z := MB(PLUS1(K)) "
     "SELECT K, D, M, G, Z FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(4), Value(8), Value(-3), Value(4)},
      {Value(2), Value(6), Value(7), Value(-4), Value(6)}},
     {}},
    // Inner compilations carry what their features need: a chain of lookups compiles hop by
    // hop, inside an aggregation too; a binder of rows brings every column it binds; EXTEND,
    // RELATED_EXTEND and EXTEND ... ON read column sources and keep the outer entities.
    {"three hops of lookups",
     "WITH A_ID := INPUT(BIGINT), A_ROWS := INLINE_COLUMNS(id BIGINT BIND TO A_ID, name VARCHAR "
     "FROM CSV(id,name\n1,alpha\n2,beta)), A_NAME := A_ROWS[name], B_ID := INPUT(BIGINT), "
     "B_ROWS := INLINE_COLUMNS(id BIGINT BIND TO B_ID, a BIGINT FROM CSV(id,a\n10,1\n11,2)), "
     "B_A := B_ROWS[a], B_NAME := RELATED(A_NAME VIA B_A), C_ID := INPUT(BIGINT), "
     "C_ROWS := INLINE_COLUMNS(id BIGINT BIND TO C_ID, b BIGINT FROM CSV(id,b\n100,10\n101,11)), "
     "C_B := C_ROWS[b], C_NAME := RELATED(B_NAME VIA C_B), D_ID := INPUT(BIGINT), "
     "D_ROWS := INLINE_COLUMNS(id BIGINT BIND TO D_ID, c BIGINT FROM CSV(id,c\n1000,100\n1001,101\n"
     "1002,100)), D_C := D_ROWS[c], D_NAME := RELATED(C_NAME VIA D_C) SELECT D_ID, D_NAME "
     "FOR D_ID := BIND_VALUES(ARRAY(1000, 1001, 1002, 1003)) ORDER BY D_ID",
     LanguageEnum::DUCKDB,
     {{Value(1000), Value("alpha")},
      {Value(1001), Value("beta")},
      {Value(1002), Value("alpha")},
      {Value(1003), Value()}},
     {}},
    {"three hops of lookups keyed by entities through unnamed sources",
     "WITH AE := ENTITY(), BE := ENTITY(), CE := ENTITY(), DE := ENTITY(), A := INPUT(BIGINT#AE), "
     "A_NAME := INLINE_COLUMNS(id BIGINT BIND TO A, name VARCHAR FROM "
     "CSV(id,name\n1,alpha\n2,beta))[name], B := INPUT(BIGINT#BE), B_A := INLINE_COLUMNS(id "
     "BIGINT BIND TO B, a BIGINT#AE FROM CSV(id,a\n10,1\n11,2))[a], "
     "B_NAME := RELATED(A_NAME VIA B_A), C := INPUT(BIGINT#CE), C_B := INLINE_COLUMNS(id BIGINT "
     "BIND TO C, b BIGINT#BE FROM CSV(id,b\n100,10\n101,11))[b], "
     "C_NAME := RELATED(B_NAME VIA C_B), D := INPUT(BIGINT#DE), D_C := INLINE_COLUMNS(id BIGINT "
     "BIND TO D, c BIGINT#CE FROM CSV(id,c\n1000,100\n1001,101\n1002,100))[c], "
     "D_NAME := RELATED(C_NAME VIA D_C) SELECT D, D_NAME "
     "FOR D := BIND_VALUES(ARRAY(1000, 1001, 1002, 1003)) ORDER BY D",
     LanguageEnum::DUCKDB,
     {{Value(1000), Value("alpha")},
      {Value(1001), Value("beta")},
      {Value(1002), Value("alpha")},
      {Value(1003), Value()}},
     {}},
    {"an aggregation filtered on a two-hop lookup",
     "WITH S_ID := INPUT(BIGINT), SUPS := INLINE_COLUMNS(id BIGINT BIND TO S_ID, nation VARCHAR "
     "FROM CSV(id,nation\n1,DE\n2,FR)), S_NATION := SUPS[nation], P_ID := INPUT(BIGINT), "
     "PRODS := INLINE_COLUMNS(id BIGINT BIND TO P_ID, supplier BIGINT FROM "
     "CSV(id,supplier\n10,1\n11,2\n12,1)), P_SUP := PRODS[supplier], "
     "P_NATION := RELATED(S_NATION VIA P_SUP), C := INPUT(BIGINT), L_C := INPUT(BIGINT), "
     "L_P := INPUT(BIGINT), L_Q := INPUT(BIGINT), L_NATION := RELATED(P_NATION VIA L_P), "
     "DE_QTY := SUM(L_Q) FILTER (WHERE L_NATION = 'DE') GROUP BY L_C, T := RELATED(DE_QTY VIA C) "
     "SELECT C, T FOR C := BIND_VALUES(ARRAY(1, 2, 3)), NESTED (L_C, L_P, L_Q) := "
     "BIND_VALUES(ARRAY(ROW(1, 10, 5), ROW(1, 11, 7), ROW(1, 12, 2), ROW(2, 11, 4), "
     "ROW(3, 99, 1))) ORDER BY C",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(7)}, {Value(2), Value()}, {Value(3), Value()}},
     {}},
    {"two aggregations of the same rows, one filtered on a column the other does not read",
     "WITH C := INPUT(BIGINT), O_C := INPUT(BIGINT), O_A := INPUT(BIGINT), O_B := INPUT(BIGINT), "
     "SA := SUM(O_A) GROUP BY O_C, SB := SUM(O_A) FILTER (WHERE O_B > 100) GROUP BY O_C, "
     "TA := RELATED(SA VIA C), TB := RELATED(SB VIA C) SELECT C, TA, TB "
     "FOR C := BIND_VALUES(ARRAY(1, 2, 3)), NESTED (O_C, O_A, O_B) := BIND_VALUES(ARRAY(ROW(1, 5, "
     "50), ROW(1, 7, 150), ROW(2, 3, 200), ROW(2, 4, 10))) ORDER BY C",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(12), Value(7)},
      {Value(2), Value(7), Value(3)},
      {Value(3), Value(), Value()}},
     {}},
    {"extend each row of an array by a feature of a column source",
     "WITH C_ID := INPUT(BIGINT), CUSTOMERS := INLINE_COLUMNS(id BIGINT BIND TO C_ID, name VARCHAR "
     "FROM CSV(id,name\n1,ann\n2,bob)), NAME := CUSTOMERS[name], O := ARRAY[ROW(1 AS id, 2 AS "
     "customer_id), ROW(2 AS id, 1 AS customer_id), ROW(3 AS id, 5 AS customer_id)], "
     "W := EXTEND(O WITH NAME AS customer_name VIA customer_id BIND TO C_ID) SELECT W",
     LanguageEnum::DUCKDB,
     {{Value::list(
         {Value::dict(
              {{"id", Value(1)}, {"customer_id", Value(2)}, {"customer_name", Value("bob")}}),
          Value::dict(
              {{"id", Value(2)}, {"customer_id", Value(1)}, {"customer_name", Value("ann")}}),
          Value::dict(
              {{"id", Value(3)}, {"customer_id", Value(5)}, {"customer_name", Value()}})})}},
     {}},
    {"extend the row of every bound input by a feature of a column source",
     "WITH C_ID := INPUT(BIGINT), CUSTOMERS := INLINE_COLUMNS(id BIGINT BIND TO C_ID, name VARCHAR "
     "FROM CSV(id,name\n1,ann\n2,bob)), NAME := CUSTOMERS[name], K := INPUT(BIGINT), "
     "O := ROW(K AS id, K - 9 AS customer_id), W := EXTEND(O WITH NAME AS customer_name VIA "
     "customer_id BIND TO C_ID) SELECT K, W FOR K := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(10),
       Value::dict(
           {{"id", Value(10)}, {"customer_id", Value(1)}, {"customer_name", Value("ann")}})},
      {Value(11),
       Value::dict(
           {{"id", Value(11)}, {"customer_id", Value(2)}, {"customer_name", Value("bob")}})},
      {Value(12),
       Value::dict({{"id", Value(12)}, {"customer_id", Value(3)}, {"customer_name", Value()}})}},
     {}},
    // The road of a lookup on two keys: EXTEND VIA both fields of a source bound on both.
    {"extend each row of an array by a source bound on two keys",
     "WITH PS_P := INPUT(BIGINT), PS_S := INPUT(BIGINT), PARTSUPP := EXTERNAL_COLUMNS(part "
     "BIGINT BIND TO PS_P, supp BIGINT BIND TO PS_S, cost BIGINT FROM SQL(SELECT * FROM (VALUES "
     "(1, 10, 5), (1, 11, 6), (2, 10, 7)) AS t(part, supp, cost))), COST := PARTSUPP[cost], "
     "O := ARRAY[ROW(1 AS line, 1 AS p, 10 AS s), ROW(2 AS line, 1 AS p, 11 AS s), ROW(3 AS "
     "line, 2 AS p, 11 AS s)], W := EXTEND(O WITH COST AS cost VIA p, s BIND TO PS_P, PS_S) "
     "SELECT W",
     LanguageEnum::DUCKDB,
     {{Value::list(
         {Value::dict({{"line", Value(1)}, {"p", Value(1)}, {"s", Value(10)}, {"cost", Value(5)}}),
          Value::dict({{"line", Value(2)}, {"p", Value(1)}, {"s", Value(11)}, {"cost", Value(6)}}),
          Value::dict(
              {{"line", Value(3)}, {"p", Value(2)}, {"s", Value(11)}, {"cost", Value()}})})}},
     {}},
    {"extend an array by an aggregate of a column source",
     "WITH ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), "
     "ORDER_CUSTOMER := ORDERS[customer], ORDER_AMOUNT := ORDERS[amount], "
     "S := SUM(ORDER_AMOUNT) GROUP BY ORDER_CUSTOMER, O := ARRAY[ROW(1 AS id, 1 AS k), ROW(2 AS "
     "id, 2 AS k), ROW(3 AS id, 3 AS k)], W := EXTEND(O WITH S AS total VIA k BIND TO "
     "ORDER_CUSTOMER) SELECT W FOR NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12))",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"id", Value(1)}, {"k", Value(1)}, {"total", Value(14)}}),
                    Value::dict({{"id", Value(2)}, {"k", Value(2)}, {"total", Value(7)}}),
                    Value::dict({{"id", Value(3)}, {"k", Value(3)}, {"total", Value()}})})}},
     {}},
    {"related extend across column sources keyed by an entity",
     "WITH ORDERS_E := ENTITY(), CUSTOMER_ID := INPUT(BIGINT), CUSTOMERS := INLINE_COLUMNS(id "
     "BIGINT BIND TO CUSTOMER_ID, name VARCHAR FROM CSV(id,name\n1,ann\n2,bob)), "
     "CUSTOMER_NAME := CUSTOMERS[name], ORDER_ID := INPUT(BIGINT#ORDERS_E), "
     "ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, customer BIGINT FROM "
     "CSV(id,customer\n10,1\n11,2\n12,1)), ORDER_CUSTOMER := ORDERS[customer], "
     "NAME := RELATED_EXTEND(CUSTOMER_NAME VIA ORDER_CUSTOMER) SELECT ORDER_ID, NAME "
     "FOR ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12, 13)) ORDER BY ORDER_ID",
     LanguageEnum::DUCKDB,
     {{Value(10), Value("ann")},
      {Value(11), Value("bob")},
      {Value(12), Value("ann")},
      {Value(13), Value()}},
     {}},
    {"extend on each element of an array by an aggregate of a column source",
     "WITH ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), "
     "O_CUST := ORDERS[customer], O_AMT := ORDERS[amount], O := ARRAY[ROW(1 AS cid), ROW(2 AS "
     "cid), ROW(3 AS cid)], W := EXTEND(O WITH SUM(O_AMT) AS paid ON O_CUST = BASE[cid]) "
     "SELECT W FOR NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12))",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"cid", Value(1)}, {"paid", Value(14)}}),
                    Value::dict({{"cid", Value(2)}, {"paid", Value(7)}}),
                    Value::dict({{"cid", Value(3)}, {"paid", Value()}})})}},
     {}},
    {"extend on a row keyed by an outer input over a column source",
     "WITH CUSTOMERS := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMERS), ORDER_ID := "
     "INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, customer BIGINT, amount "
     "BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), O_CUST := ORDERS[customer], "
     "O_AMT := ORDERS[amount], O := ROW(CUSTOMER_ID AS cid), W := EXTEND(O WITH SUM(O_AMT) AS "
     "paid ON O_CUST = CUSTOMER_ID) SELECT CUSTOMER_ID, W FOR CUSTOMER_ID := BIND_VALUES(ARRAY(1, "
     "2, 3)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY CUSTOMER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"cid", Value(1)}, {"paid", Value(14)}})},
      {Value(2), Value::dict({{"cid", Value(2)}, {"paid", Value(7)}})},
      {Value(3), Value::dict({{"cid", Value(3)}, {"paid", Value()}})}},
     {}},
    // A VARIANT or MACRO whose replaced feature an EXTEND ... ON reads in its WITH or ON
    // formulas is refused: the inner query compiles those formulas from their text, which the
    // expansion does not rewrite, so the variant would give the EXTEND's own rows. A
    // replacement that the formulas do not read still expands.
    {"variant of an extend on replacing a feature its aggregate reads",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"
     "11,1,7\n12,2,9)), O_CUST := ORDERS[customer], O_AMT := ORDERS[amt], C := ROW(CUST_ID AS "
     "cid), W := EXTEND(C WITH SUM(O_AMT) AS s ON O_CUST = BASE[cid]), "
     "V := VARIANT(W REPLACING O_AMT WITH 1) SELECT CUST_ID, W, V"
     " FOR CUST_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, "
     "12)) ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {},
     "VARIANT-EXTEND-ON-IN-PATH"},
    {"macro over an extend on called with a value for its aggregated feature",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"
     "11,1,7\n12,2,9)), O_CUST := ORDERS[customer], O_AMT := ORDERS[amt], C := ROW(CUST_ID AS "
     "cid), W := EXTEND(C WITH SUM(O_AMT) AS s ON O_CUST = BASE[cid]), "
     "M := MACRO(W USING O_AMT), V := M(1) SELECT CUST_ID, V"
     " FOR CUST_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, "
     "12)) ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {},
     "VARIANT-EXTEND-ON-IN-PATH"},
    {"variant of a field of an extend on replacing a feature its aggregate reads",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"
     "11,1,7\n12,2,9)), O_CUST := ORDERS[customer], O_AMT := ORDERS[amt], C := ROW(CUST_ID AS "
     "cid), W := EXTEND(C WITH SUM(O_AMT) AS s ON O_CUST = BASE[cid]), "
     "S := W[s], V := VARIANT(S REPLACING O_AMT WITH 1) SELECT CUST_ID, V"
     " FOR CUST_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, "
     "12)) ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {},
     "VARIANT-EXTEND-ON-IN-PATH"},
    {"variant of an extend on replacing a feature its condition reads",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"
     "11,1,7\n12,2,9)), O_CUST := ORDERS[customer], O_AMT := ORDERS[amt], C := ROW(CUST_ID AS "
     "cid), W := EXTEND(C WITH SUM(O_AMT) AS s ON O_CUST = BASE[cid]), "
     "O2 := O_CUST + 1, V := VARIANT(W REPLACING O_CUST WITH O2) SELECT CUST_ID, V"
     " FOR CUST_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, "
     "12)) ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {},
     "VARIANT-EXTEND-ON-IN-PATH"},
    {"variant of an extend on replacing what its aggregated feature reads",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"
     "11,1,7\n12,2,9)), O_CUST := ORDERS[customer], O_AMT := ORDERS[amt], C := ROW(CUST_ID AS "
     "cid), W := EXTEND(C WITH SUM(O_AMT) AS s ON O_CUST = BASE[cid]), "
     "D := O_AMT * 2, W2 := EXTEND(C WITH SUM(D) AS s ON O_CUST = BASE[cid]), V := VARIANT(W2 REPLACING O_AMT WITH 1) SELECT CUST_ID, V"
     " FOR CUST_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, "
     "12)) ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {},
     "VARIANT-EXTEND-ON-IN-PATH"},
    {"variant beside an extend on replacing a feature it does not read",
     "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
     "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"
     "11,1,7\n12,2,9)), O_CUST := ORDERS[customer], O_AMT := ORDERS[amt], C := ROW(CUST_ID AS "
     "cid), W := EXTEND(C WITH SUM(O_AMT) AS s ON O_CUST = BASE[cid]), "
     "Z := 1, T := W[s] * 10 + Z, V := VARIANT(T REPLACING Z WITH 2) SELECT CUST_ID, T, V"
     " FOR CUST_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, "
     "12)) ORDER BY CUST_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(121), Value(122)}, {Value(2), Value(91), Value(92)}},
     {}},
    // A VARIANT of a TRANSFORM gives the same inner query over the array with the replacement
    // and leaves the TRANSFORM itself as it is, selected with it, alone or not at all. A
    // replaced feature that the TRANSFORM imports by IMPORT is refused: the inner query copies
    // the imported definitions by name, which the expansion does not reach.
    {"variant of a transform replacing a feature its array reads",
     "WITH TH := 2, ARR := ZIP(ARRAY[1, 2, TH] AS t), NB := ARR.TRANSFORM(SELECT SUM(t) AS n), "
     "NA := VARIANT(NB REPLACING TH WITH 10) SELECT NB, NA",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"n", Value(5)}})}),
       Value::list({Value::dict({{"n", Value(13)}})})}},
     {}},
    {"variant of a transform selected without its base",
     "WITH TH := 2, ARR := ZIP(ARRAY[1, 2, TH] AS t), NB := ARR.TRANSFORM(SELECT SUM(t) AS n), "
     "NA := VARIANT(NB REPLACING TH WITH 10) SELECT NA",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"n", Value(13)}})})}},
     {}},
    {"transform selected beside an unselected variant of it",
     "WITH TH := 2, ARR := ZIP(ARRAY[1, 2, TH] AS t), NB := ARR.TRANSFORM(SELECT SUM(t) AS n), "
     "NA := VARIANT(NB REPLACING TH WITH 10) SELECT NB",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"n", Value(5)}})})}},
     {}},
    {"variant of an unwrapped transform over a carried value",
     "WITH K := INPUT(BIGINT), M := 10, CR := CARRY(M AS m INTO ZIP(ARRAY[1, K] AS x)), "
     "T := CR.TRANSFORM(SELECT SUM(x * m) AS s).UNWRAP_ONE(), M2 := 100, "
     "V := VARIANT(T REPLACING M WITH M2) SELECT K, T, V FOR K := BIND_VALUES(ARRAY(2, 3)) "
     "ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(2), Value(30), Value(300)}, {Value(3), Value(40), Value(400)}},
     {}},
    // A KEY written as FEATURE 'K' names K as KEY = K does, also in a VARIANT that replaces K.
    {"transform keyed by a feature named as text",
     "WITH K := INPUT(BIGINT), T := TRANSFORM(ZIP(ARRAY[1, K] AS x) USING (SELECT SUM(x) AS s) "
     "WITH (KEY = FEATURE 'K')).UNWRAP_ONE() SELECT K, T FOR K := BIND_VALUES(ARRAY(2, 3)) "
     "ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(2), Value(3)}, {Value(3), Value(4)}},
     {}},
    // The text of FEATURE 'k' names K as the unquoted k does: it was kept as written and
    // looked up as k, which no feature is named.
    {"transform keyed and importing by names written in lower case",
     "WITH K := INPUT(BIGINT), th := 2, T := TRANSFORM(ZIP(ARRAY[1, K] AS x) USING (SELECT "
     "SUM(x) + TH AS s) WITH (KEY = FEATURE 'k', IMPORT = ARRAY[FEATURE 'th'])).UNWRAP_ONE() "
     "SELECT K, T FOR K := BIND_VALUES(ARRAY(2, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(2), Value(5)}, {Value(3), Value(6)}},
     {}},
    {"variant of a transform keyed by a feature named as text",
     "WITH K := INPUT(BIGINT), K2 := K + 1, T := TRANSFORM(ZIP(ARRAY[1, K] AS x) USING (SELECT "
     "SUM(x) AS s) WITH (KEY = FEATURE 'K')).UNWRAP_ONE(), V := VARIANT(T REPLACING K WITH K2) "
     "SELECT K, T, V FOR K := BIND_VALUES(ARRAY(2, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(2), Value(3), Value(4)}, {Value(3), Value(4), Value(5)}},
     {}},
    {"variant of a transform replacing a feature it imports",
     "WITH TH := 2, ARR := ZIP(ARRAY[1, 2, 3] AS t), NB := TRANSFORM(ARR USING (SELECT "
     "COUNT_IF(t >= TH) AS n) WITH (IMPORT = ARRAY[FEATURE 'TH'])), "
     "NA := VARIANT(NB REPLACING TH WITH 1) SELECT NB, NA",
     LanguageEnum::DUCKDB,
     {},
     "VARIANT-IMPORT-IN-PATH"},
    {"variant of a transform replacing what a feature it imports reads",
     "WITH TH := 2, U := TH + 1, ARR := ZIP(ARRAY[1, 2, 3] AS t), NB := TRANSFORM(ARR USING "
     "(SELECT COUNT_IF(t >= U) AS n) WITH (IMPORT = ARRAY[FEATURE 'U'])), "
     "NA := VARIANT(NB REPLACING TH WITH 0) SELECT NA",
     LanguageEnum::DUCKDB,
     {},
     "VARIANT-IMPORT-IN-PATH"},
    // A walk's body reads its step row by the names of its features: a replacement of one of
    // them, or of what one reads, gave the walk of the original (the doubled weights summed as
    // the weights). A replacement of what the seed reads reaches the copy.
    {"variant of a walk replacing a weight of its step row",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS tot), P := INPUT(BIGINT), C := INPUT(BIGINT), "
     "W := INPUT(BIGINT), W2 := W, R := S.RECURSE(SELECT STEP[C] AS id, PREV[tot] + STEP[W2] AS "
     "tot VIA id BIND TO P FOLLOW C MAX_LEVEL 3), T := ARRAY_MAX(R[tot]), "
     "V := VARIANT(T REPLACING W WITH W * 2) SELECT K, V FOR K := BIND_VALUES(ARRAY(1)), "
     "NESTED(P, C, W) := BIND_VALUES(ARRAY(ROW(1, 2, 10), ROW(2, 3, 5)))",
     LanguageEnum::DUCKDB,
     {},
     "VARIANT-RECURSE-IN-PATH"},
    {"macro of a walk over its followed feature",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id), P := INPUT(BIGINT), C := INPUT(BIGINT), "
     "R := S.RECURSE(SELECT STEP[C] AS id VIA id BIND TO P FOLLOW C MAX_LEVEL 3), "
     "N := ARRAY_LENGTH(R), M := MACRO(N USING C), V := M(C + 1) SELECT K, V "
     "FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3)))",
     LanguageEnum::DUCKDB,
     {},
     "VARIANT-RECURSE-IN-PATH"},
    {"variant of a walk replacing what its seed reads",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS tot), P := INPUT(BIGINT), C := INPUT(BIGINT), "
     "W := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS id, PREV[tot] + STEP[W] AS tot VIA id "
     "BIND TO P FOLLOW C MAX_LEVEL 3), T := ARRAY_MAX(R[tot]), V := VARIANT(T REPLACING K WITH "
     "K + 1) SELECT K, T, V FOR K := BIND_VALUES(ARRAY(1)), "
     "NESTED(P, C, W) := BIND_VALUES(ARRAY(ROW(1, 2, 10), ROW(2, 3, 5)))",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(15), Value(5)}},
     {}},
    // The predicate of an ARRAY_MERGE ... ON names a definition the merge holds: beside a
    // VARIANT it was looked up as a feature (REGISTRY-FEATURE-NOT-FOUND). A copy of the merge
    // reads the replacement through its arrays; one replacing what the predicate reads is
    // refused, the predicate being kept as written.
#define MERGE_ON_BESIDE_VARIANT                                                              \
  "WITH K := INPUT(BIGINT), P := K * 2, V := VARIANT(P REPLACING K WITH 3), A1 := "          \
  "ARRAY[ROW(K AS a)], A2 := ARRAY[ROW(K * 10 AS b), ROW(30 AS b)], MG := ARRAY_MERGE(A1, A2 " \
  "ON b = a * 10), N := ARRAY_MAX(MG[b]), "
    {"merge on a predicate beside a variant",
     MERGE_ON_BESIDE_VARIANT "X := 1 SELECT K, V, N FOR K := BIND_VALUES(ARRAY(1, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(6), Value(10)}, {Value(3), Value(6), Value(30)}},
     {}},
    {"variant of a merge on a predicate replacing what its arrays read",
     MERGE_ON_BESIDE_VARIANT "VN := VARIANT(N REPLACING K WITH 3) SELECT K, N, VN FOR K := "
     "BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(10), Value(30)}},
     {}},
    {"variant of a merge on a predicate replacing what the predicate reads",
     "WITH K := INPUT(BIGINT), LIM := 100, A1 := ARRAY[ROW(K AS a)], A2 := ARRAY[ROW(20 AS b), "
     "ROW(100 AS b)], MG := ARRAY_MERGE(A1, A2 ON b = LIM), N := ARRAY_MAX(MG[b]), VN := "
     "VARIANT(N REPLACING LIM WITH 20) SELECT K, N, VN FOR K := BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB,
     {},
     "VARIANT-ARRAY-MERGE-ON-IN-PATH"},
    // A KEY written as a name is rewritten to the replacement: a value leaves the copy with
    // no KEY feature, a feature or a formula keys it.
    {"variant of a transform replacing its key with a value",
     "WITH K := INPUT(BIGINT), G := K % 2, ARR := ARRAY[ROW(G AS a), ROW(G * 10 AS a)], "
     "T := TRANSFORM(ARR USING (SELECT SUM(a) AS s) WITH (KEY = G)), "
     "V := VARIANT(T REPLACING G WITH 5) SELECT K, V FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {},
     "VARIANT-KEY-IN-PATH"},
    {"macro call replacing the key of a transform with a value",
     "WITH K := INPUT(BIGINT), ARR := ZIP(ARRAY[1, K] AS x), T := TRANSFORM(ARR USING (SELECT "
     "SUM(x) AS s) WITH (KEY = K)).UNWRAP_ONE(), M := MACRO(T USING K), V := M(7) "
     "SELECT K, V FOR K := BIND_VALUES(ARRAY(2, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {},
     "VARIANT-KEY-IN-PATH"},
    {"variant of a transform replacing its key with a formula",
     "WITH K := INPUT(BIGINT), G := K % 2, ARR := ARRAY[ROW(G AS a), ROW(G * 10 AS a)], "
     "T := TRANSFORM(ARR USING (SELECT SUM(a) AS s) WITH (KEY = G)), "
     "V := VARIANT(T REPLACING G WITH K + 1) SELECT K, T, V "
     "FOR K := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"s", Value(11)}})}),
       Value::list({Value::dict({{"s", Value(22)}})})},
      {Value(2), Value::list({Value::dict({{"s", Value(0)}})}),
       Value::list({Value::dict({{"s", Value(33)}})})},
      {Value(3), Value::list({Value::dict({{"s", Value(11)}})}),
       Value::list({Value::dict({{"s", Value(44)}})})}},
     {}},
    {"variant of a transform with an import replacing a feature its array reads",
     "WITH TH := 2, U := 5, ARR := ZIP(ARRAY[1, 2, U] AS t), NB := TRANSFORM(ARR USING (SELECT "
     "COUNT_IF(t >= TH) AS n) WITH (IMPORT = ARRAY[FEATURE 'TH'])), "
     "NA := VARIANT(NB REPLACING U WITH 0) SELECT NB, NA",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"n", Value(2)}})}),
       Value::list({Value::dict({{"n", Value(1)}})})}},
     {}},
    {"extend each row by a lookup and a field of a column source",
     "WITH S_ID := INPUT(BIGINT), SUPS := INLINE_COLUMNS(id BIGINT BIND TO S_ID, nation VARCHAR "
     "FROM CSV(id,nation\n1,DE\n2,FR)), S_NATION := SUPS[nation], P_ID := INPUT(BIGINT), "
     "PRODS := INLINE_COLUMNS(id BIGINT BIND TO P_ID, supplier BIGINT, price BIGINT FROM "
     "CSV(id,supplier,price\n10,1,100\n11,2,200)), P_SUP := PRODS[supplier], "
     "P_PRICE := PRODS[price], P_NATION := RELATED(S_NATION VIA P_SUP), O := ARRAY[ROW(1 AS line, "
     "10 AS product), ROW(2 AS line, 11 AS product), ROW(3 AS line, 99 AS product)], "
     "W := EXTEND(O WITH P_NATION AS nation, P_PRICE AS price VIA product BIND TO P_ID) SELECT W",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"line", Value(1)},
                                 {"product", Value(10)},
                                 {"nation", Value("DE")},
                                 {"price", Value(100)}}),
                    Value::dict({{"line", Value(2)},
                                 {"product", Value(11)},
                                 {"nation", Value("FR")},
                                 {"price", Value(200)}}),
                    Value::dict({{"line", Value(3)},
                                 {"product", Value(99)},
                                 {"nation", Value()},
                                 {"price", Value()}})})}},
     {}},
    {"extend on each element of an array by an aggregate of a lookup",
     "WITH P_ID := INPUT(BIGINT), PRODS := INLINE_COLUMNS(id BIGINT BIND TO P_ID, price BIGINT "
     "FROM CSV(id,price\n10,100\n11,200\n12,300)), P_PRICE := PRODS[price], "
     "LINE := INPUT(ROW(cust BIGINT, product BIGINT)), L_P := LINE[product], "
     "L_PRICE := RELATED(P_PRICE VIA L_P), O := ARRAY[ROW(1 AS cid), ROW(2 AS cid), ROW(3 AS "
     "cid)], W := EXTEND(O WITH SUM(L_PRICE) AS spent ON LINE[cust] = BASE[cid]) SELECT W "
     "FOR NESTED LINE := BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS product), ROW(1 AS cust, 11 AS "
     "product), ROW(2 AS cust, 12 AS product)))",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"cid", Value(1)}, {"spent", Value(300)}}),
                    Value::dict({{"cid", Value(2)}, {"spent", Value(300)}}),
                    Value::dict({{"cid", Value(3)}, {"spent", Value()}})})}},
     {}},
    // Metaprogramming reads the language's tokens: a product before a bracket is no feature
    // list, a comma inside a constant's text splits nothing, and a constant named as a
    // feature is refused with its own code.
    {"product before a bracket",
     "SELECT 2*(3 + 4) AS x, 2 * (1)*(5) AS y",
     LanguageEnum::DUCKDB,
     {{Value(14), Value(10)}},
     {}},
    {"constant text holding commas and assignments",
     "CONST S := 'a, b := c', T := ROUND(2.5, 0); SELECT @eval_as_literal(S) AS v, "
     "@eval_as_literal(T) AS w",
     LanguageEnum::DUCKDB,
     {{Value("a, b := c"), Value(3.0)}},
     {}},
    {"constant used as a feature",
     "CONST A := 1; SELECT A AS m",
     LanguageEnum::DUCKDB,
     {},
     "CONST-USED-AS-FEATURE"},
    // A keyset parameter is quoted once, whether a literal or a CONST, and CONST formulas
    // are evaluated; the keyset's entity must be the FOR target's.
    {"keyset parameter holding a quote",
     "WITH CUSTOMER := ENTITY(), C := INPUT(BIGINT#CUSTOMER), KS := KEYSET(CUSTOMER, 'SELECT id "
     "AS C FROM (VALUES (1, ''O''''Brien''), (2, ''Smith'')) t(id, name) WHERE name = :who') "
     "SELECT C FOR (C) := @BIND_KEYSET(KS, ROW('O''Brien' AS who)) ORDER BY C",
     LanguageEnum::DUCKDB,
     {{Value(1)}},
     {}},
    // A non-finite double parameter is the cast of its text (a bare nan would read as a
    // column); a NULL parameter is NULL, not the text 'NULL'.
    {"keyset parameters holding a NaN and infinities",
     "WITH CUSTOMER := ENTITY(), C := INPUT(BIGINT#CUSTOMER), KS := KEYSET(CUSTOMER, 'SELECT C "
     "FROM (VALUES (1, ''NaN''::DOUBLE), (2, ''Infinity''::DOUBLE), (3, ''-Infinity''::DOUBLE), "
     "(4, 1.5)) AS t(C, r) WHERE r = :a OR r = :b') SELECT C FOR (C) := @BIND_KEYSET(KS, "
     "ROW('NaN'::DOUBLE AS a, '-Infinity'::DOUBLE AS b)) ORDER BY C",
     LanguageEnum::DUCKDB,
     {{Value(1)}, {Value(3)}},
     {}},
    {"keyset parameters of a date, a boolean, a text with a quote and NULL",
     "WITH CUSTOMER := ENTITY(), C := INPUT(BIGINT#CUSTOMER), KS := KEYSET(CUSTOMER, 'SELECT C "
     "FROM (VALUES (1, DATE ''2024-01-05'', TRUE, ''it''''s''), (2, DATE ''2024-01-06'', TRUE, "
     "''it''''s''), (3, DATE ''2024-01-05'', FALSE, ''it''''s'')) AS t(C, d, b, s) WHERE d = :d "
     "AND b = :b AND s = :s AND :n IS NULL') SELECT C FOR (C) := @BIND_KEYSET(KS, ROW(DATE "
     "'2024-01-05' AS d, TRUE AS b, 'it''s' AS s, NULL AS n))",
     LanguageEnum::DUCKDB,
     {{Value(1)}},
     {}},
    {"keyset parameters from constants",
     "CONST WHO := 'O''Brien', LO := 1; WITH CUSTOMER := ENTITY(), C := INPUT(BIGINT#CUSTOMER), "
     "KS := KEYSET(CUSTOMER, 'SELECT id AS C FROM (VALUES (1, ''O''''Brien''), (2, ''Smith''), "
     "(3, ''O''''Brien''), (4, ''O''''Brien'')) t(id, name) WHERE name = :who AND id > :lo AND "
     "id <= :hi') SELECT C FOR (C) := @BIND_KEYSET(KS, ROW(WHO AS who, LO AS lo, LO + 2 AS hi)) "
     "ORDER BY C",
     LanguageEnum::DUCKDB,
     {{Value(3)}},
     {}},
    {"keyset of another entity than the FOR target",
     "WITH CUSTOMER := ENTITY(), ORDERS := ENTITY(), C := INPUT(BIGINT#CUSTOMER), "
     "KS := KEYSET(ORDERS, 'SELECT 1 AS C') SELECT C FOR (C) := @BIND_KEYSET(KS)",
     LanguageEnum::DUCKDB,
     {},
     "BIND-KEYSET-ENTITY-MISMATCH"},
    // A function whose dialect holds no template is refused on both roads with a user error
    // naming the function and the dialect; the SQL never names the missing template.
    {"function without a template for the dialect",
     "SELECT PRIVILEGE('read', 'd') AS p",
     LanguageEnum::DUCKDB,
     {},
     "PRIVILEGE-NOT-SUPPORTED-DIALECT"},
    // The BIND TO of a lookup binds its input only inside the lookup: a filter that reads
    // the input itself needs it bound, with a lookup by EXTEND as with one by RELATED.
    {"filter on the input an extension binds",
     "WITH ORDER_ID := INPUT(BIGINT), ORDERS := EXTERNAL_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT FROM TABLE(orders)), O_CUST := ORDERS[customer], CUST_ID := "
     "INPUT(BIGINT), CUSTOMERS := EXTERNAL_COLUMNS(id BIGINT BIND TO CUST_ID, name VARCHAR FROM "
     "TABLE(customers)), C_NAME := CUSTOMERS[name], W := EXTEND(ROW(ORDER_ID AS id, O_CUST AS "
     "cust) WITH C_NAME AS name VIA cust BIND TO CUST_ID) SELECT ORDER_ID, W FOR ORDER_ID := "
     "BIND_VALUES(ARRAY[1, 2]) WHERE CUST_ID IS NOT NULL",
     LanguageEnum::DUCKDB,
     {},
     "NOT-VALID-FOR-EVALUATION"},
    // A traversal RECURSE walks an edge table bound in FOR under NESTED (the outer query
    // keeps its own rows): one walk per seed, each new row computed from the previous row
    // and the edge; the edge that closes a cycle is marked and not followed.
    {"recurse traversal over nested edges with a while condition",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), W := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS node, "
     "PREV[depth] + STEP[W] AS depth WHILE PREV[depth] < 25 VIA id BIND TO P FOLLOW C "
     "MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1, 3)), NESTED (P, C, W) := "
     "BIND_VALUES(ARRAY(ROW(1, 2, 10), ROW(2, 3, 20), ROW(3, 1, 30))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"level", Value(0)},
                                           {"is_cycle", Value(false)},
                                           {"node", Value()},
                                           {"depth", Value(0)}}),
                              Value::dict({{"level", Value(1)},
                                           {"is_cycle", Value(false)},
                                           {"node", Value(2)},
                                           {"depth", Value(10)}}),
                              Value::dict({{"level", Value(2)},
                                           {"is_cycle", Value(false)},
                                           {"node", Value(3)},
                                           {"depth", Value(30)}})})},
      {Value(3), Value::list({Value::dict({{"level", Value(0)},
                                           {"is_cycle", Value(false)},
                                           {"node", Value()},
                                           {"depth", Value(0)}}),
                              Value::dict({{"level", Value(1)},
                                           {"is_cycle", Value(false)},
                                           {"node", Value(1)},
                                           {"depth", Value(30)}})})}},
     {}},
    {"recurse traversal over edges read from a source marks the cycle",
     "WITH S := ROW(1 AS id), P := INPUT(BIGINT), C := INPUT(BIGINT), R := S.RECURSE(SELECT "
     "STEP[C] AS node VIA id BIND TO P FOLLOW C MAX_LEVEL 5) SELECT R "
     "FOR NESTED (P, C) := BIND_COLUMNS(p, c FROM CSV(p,c\n1,2\n2,3\n3,1))",
     LanguageEnum::DUCKDB,
     {{Value::list(
         {Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"node", Value()}}),
          Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"node", Value(2)}}),
          Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)}, {"node", Value(3)}}),
          Value::dict({{"level", Value(3)}, {"is_cycle", Value(true)}, {"node", Value(1)}})})}},
     {}},
    {"recurse traversal over edges whose key is unbound",
     "WITH S := ROW(1 AS id), P := INPUT(BIGINT), EDGES := INLINE_COLUMNS(p BIGINT BIND TO P, "
     "c BIGINT FROM CSV(p,c\n1,2)), C := EDGES[c], R := S.RECURSE(SELECT STEP[C] AS node VIA id "
     "BIND TO P FOLLOW C MAX_LEVEL 5) SELECT R",
     LanguageEnum::DUCKDB,
     {},
     "RECURSE-STEP-INPUT-NOT-BOUND"},
    // A step row that reads the outer rows' key through a formula of an edge was compiled
    // with that key's binding beside the edges' and failed while typing, as an internal
    // error.
    {"recurse traversal whose step reads a formula of the outer key",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id), P := INPUT(BIGINT), C := INPUT(BIGINT), "
     "KC := K * 100 + C, R := S.RECURSE(SELECT STEP[C] AS id, STEP[KC] AS kc VIA id BIND TO P "
     "FOLLOW C MAX_LEVEL 3) SELECT K, R FOR K := BIND_VALUES(ARRAY(1, 2)), NESTED(P, C) := "
     "BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3)))",
     LanguageEnum::DUCKDB,
     {},
     "RECURSE-STEP-READS-OUTER-INPUT"},
    // Read whole, the outer key's binding was taken for one of the edges' and refused as a
    // second binding source of the edge table.
    // A walk over two key pairs follows an edge only where both keys match, and closes a
    // cycle only on a pair it has met: only the first pair was read, so that (2, 20) went on
    // along the edge of (2, 99) and (4, 40) along that of (4, 41). As the rows of
    // WITH RECURSIVE r AS (... UNION ALL ... JOIN e ON r.a = e.p AND r.b = e.q ...).
    {"recurse traversal over two key pairs",
     "WITH K := INPUT(BIGINT), S := ROW(K AS a, K * 10 AS b), P := INPUT(BIGINT), Q := "
     "INPUT(BIGINT), C := INPUT(BIGINT), D := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS a, "
     "STEP[D] AS b VIA a, b BIND TO P, Q FOLLOW C, D MAX_LEVEL 5) SELECT K, R FOR K := "
     "BIND_VALUES(ARRAY(1, 4)), NESTED (P, Q, C, D) := BIND_VALUES(ARRAY(ROW(1, 10, 2, 20), "
     "ROW(2, 20, 3, 30), ROW(2, 99, 4, 40), ROW(3, 30, 1, 10), ROW(4, 41, 5, 50))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1),
       Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"a", Value(1)},
                                 {"b", Value(10)}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"a", Value(2)},
                                 {"b", Value(20)}}),
                    Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)}, {"a", Value(3)},
                                 {"b", Value(30)}}),
                    Value::dict({{"level", Value(3)}, {"is_cycle", Value(true)}, {"a", Value(1)},
                                 {"b", Value(10)}})})},
      {Value(4), Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)},
                                           {"a", Value(4)}, {"b", Value(40)}})})}},
     {}},
    // A step whose second key is NULL ends the walk without closing a cycle, as a NULL key
    // of a walk over one pair does: its first key alone, 1, is on the path.
    {"recurse traversal over two key pairs to a null key",
     "WITH K := INPUT(BIGINT), S := ROW(K AS a, K * 10 AS b), P := INPUT(BIGINT), Q := "
     "INPUT(BIGINT), C := INPUT(BIGINT), D := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS a, "
     "STEP[D] AS b VIA a, b BIND TO P, Q FOLLOW C, D MAX_LEVEL 5) SELECT K, R FOR K := "
     "BIND_VALUES(ARRAY(1)), NESTED (P, Q, C, D) := BIND_VALUES(ARRAY(ROW(1, 10, 2, 20), "
     "ROW(2, 20, 1, CAST(NULL AS BIGINT))))",
     LanguageEnum::DUCKDB,
     {{Value(1),
       Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"a", Value(1)},
                                 {"b", Value(10)}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"a", Value(2)},
                                 {"b", Value(20)}}),
                    Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)}, {"a", Value(1)},
                                 {"b", Value()}})})}},
     {}},
    {"recurse traversal whose step reads the outer key",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id), P := INPUT(BIGINT), C := INPUT(BIGINT), "
     "R := S.RECURSE(SELECT STEP[C] AS id, STEP[K] AS k VIA id BIND TO P FOLLOW C MAX_LEVEL 3) "
     "SELECT K, R FOR K := BIND_VALUES(ARRAY(1, 2)), NESTED(P, C) := "
     "BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3)))",
     LanguageEnum::DUCKDB,
     {},
     "RECURSE-STEP-READS-OUTER-INPUT"},
    // A macro call is its base over the arguments: the base over the macro's own unbound
    // input is no column of the query.
    {"macro calls without the base over its own input",
     "WITH X := INPUT(BIGINT), B := X * 2 + 1, M := MACRO(B USING X), K := INPUT(BIGINT), "
     "Y := M(K), Z := M(K + 1) * 10 SELECT K, Y, Z FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(3), Value(50)}, {Value(2), Value(5), Value(70)}},
     {}},
    {"macro call over a constant",
     "WITH X := INPUT(BIGINT), B := X * 2, M := MACRO(B USING X), Y := M(3) SELECT Y",
     LanguageEnum::DUCKDB,
     {{Value(6)}},
     {}},
    // A prepared statement selected in a query is its base over the request's bindings of
    // its inputs.
    {"prepared statement selected over bound inputs",
     "WITH X := INPUT(BIGINT), Y := INPUT(BIGINT), B := X * 10 + Y, "
     "P := PREPARED_STATEMENT(B USING X, Y) SELECT X, P "
     "FOR (X, Y) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(3, 4))) ORDER BY X",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(12)}, {Value(3), Value(34)}},
     {}},
    {"prepared statement selected with an unbound input",
     "WITH X := INPUT(BIGINT), B := X * 2, P := PREPARED_STATEMENT(B USING X) SELECT P",
     LanguageEnum::DUCKDB,
     {},
     "NOT-VALID-FOR-EVALUATION"},
    // TRANSFORM: the features of IMPORT are definitions of the inner query, never columns
    // of the outer one; a column source among them is refused. A CORRELATED TRANSFORM reads
    // its array as a column of an earlier stage.
    {"transform imports a constant",
     "WITH Z := 100, ARR := ARRAY[ROW(1 AS a), ROW(2 AS a)], T := TRANSFORM(ARR USING (SELECT "
     "a + Z AS s) WITH (IMPORT = ARRAY(FEATURE 'Z'))) SELECT T",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"s", Value(101)}}), Value::dict({{"s", Value(102)}})})}},
     {}},
    {"transform imports a constant beside bound rows",
     "WITH Z := 100, K := INPUT(BIGINT), ARR := ARRAY[ROW(1 AS a), ROW(K AS a)], "
     "T := TRANSFORM(ARR USING (SELECT a + Z AS s) WITH (IMPORT = ARRAY[FEATURE 'Z'])) "
     "SELECT K, T FOR K := BIND_VALUES(ARRAY(5, 6)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(5), Value::list({Value::dict({{"s", Value(101)}}), Value::dict({{"s", Value(105)}})})},
      {Value(6),
       Value::list({Value::dict({{"s", Value(101)}}), Value::dict({{"s", Value(106)}})})}},
     {}},
    // An imported VARIANT or MACRO call, which nothing outside the body reads, is the value it
    // expands to: the inner query read it as a value of the outer rows, typed FEATURE.
    {"transform imports a macro call and a variant",
     "WITH X := INPUT(BIGINT), Y := INPUT(BIGINT), M := MACRO(X * 10 + Y USING X, Y), G := M(7, "
     "5), V := VARIANT(X * 2 + Y REPLACING X, Y WITH 5, 1), ARR := ARRAY[ROW(1 AS a), ROW(2 AS "
     "a)], T := TRANSFORM(ARR USING (SELECT a + G AS s, a * V AS w) WITH (IMPORT = "
     "ARRAY[FEATURE 'G', FEATURE 'V'])) SELECT T, M(1, 5) AS c",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"s", Value(76)}, {"w", Value(11)}}),
                    Value::dict({{"s", Value(77)}, {"w", Value(22)}})}),
       Value(15)}},
     {}},
    // An import that reads a VARIANT or a MACRO call is read with their values.
    {"transform imports features that read a macro call and a variant",
     "WITH X := INPUT(BIGINT), Y := INPUT(BIGINT), M := MACRO(X * 10 + Y USING X, Y), G := M(7, "
     "5), V := VARIANT(X * 2 + Y REPLACING X, Y WITH 5, 1), G3 := G + 1, V3 := V * 2, ARR := "
     "ARRAY[ROW(1 AS a), ROW(2 AS a)], T := TRANSFORM(ARR USING (SELECT a + G3 AS s, a + V3 AS w) "
     "WITH (IMPORT = ARRAY[FEATURE 'G3', FEATURE 'V3'])) SELECT T",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"s", Value(77)}, {"w", Value(23)}}),
                    Value::dict({{"s", Value(78)}, {"w", Value(24)}})})}},
     {}},
    {"transform import read from a column source",
     "WITH K := INPUT(BIGINT), SRC := INLINE_COLUMNS(id BIGINT BIND TO K, amount BIGINT FROM "
     "CSV(id,amount\n1,10)), Z := SRC[amount], ARR := ARRAY[ROW(K AS a)], T := TRANSFORM(ARR "
     "USING (SELECT a + Z AS s) WITH (IMPORT = ARRAY(FEATURE 'Z'))) SELECT K, T "
     "FOR K := BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB,
     {},
     "TRANSFORM-IMPORT-FEATURE-NOT-PURE"},
    {"correlated transform of an array computed per bound row",
     "WITH K := INPUT(BIGINT), ARR := ZIP(ARRAY[1, K] AS value), T := TRANSFORM(ARR USING "
     "(SELECT sum(value) AS s) WITH (METHOD = 'CORRELATED')) SELECT K, T "
     "FOR K := BIND_VALUES(ARRAY(5, 6)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(5), Value::list({Value::dict({{"s", Value(6)}})})},
      {Value(6), Value::list({Value::dict({{"s", Value(7)}})})}},
     {},
     "default",
     SqlEmitter::JINJA},
    // IMPORT gives the correlated inner query the definitions it names, with what they are
    // computed from; it was left out, and the inner query refused the name as no feature. A
    // value of the outer rows has no definition to copy: it is refused, at the TRANSFORM.
    {"correlated transform imports a definition over a constant",
     "WITH Z := 100, W := Z + 1, K := INPUT(BIGINT), ARR := ARRAY[ROW(1 AS a), ROW(K AS a)], "
     "T := TRANSFORM(ARR USING (SELECT a + W AS s) WITH (IMPORT = ARRAY[FEATURE 'W'], METHOD = "
     "'CORRELATED')) SELECT K, T FOR K := BIND_VALUES(ARRAY(5, 6)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(5), Value::list({Value::dict({{"s", Value(102)}}), Value::dict({{"s", Value(106)}})})},
      {Value(6),
       Value::list({Value::dict({{"s", Value(102)}}), Value::dict({{"s", Value(107)}})})}},
     {},
     "default",
     SqlEmitter::JINJA},
    {"correlated transform imports a value of the outer rows",
     "WITH K := INPUT(BIGINT), Z := K * 100, ARR := ARRAY[ROW(1 AS a)], T := TRANSFORM(ARR USING "
     "(SELECT a + Z AS s) WITH (IMPORT = ARRAY[FEATURE 'Z'], METHOD = 'CORRELATED')) SELECT K, T "
     "FOR K := BIND_VALUES(ARRAY(5))",
     LanguageEnum::DUCKDB,
     {},
     "TRANSFORM-CORRELATED-IMPORT-READS-ROWS",
     "default",
     SqlEmitter::JINJA},
    // Run once per bound row, the correlated inner query holds one value of a carried field:
    // shown beside an aggregate over a grouping of the elements, each group gives one row.
    {"correlated transform showing a carried value beside its group's sum",
     "WITH K := INPUT(BIGINT), M := K * 10, CR := CARRY(M AS m INTO ZIP(ARRAY[1, 1, 2] AS g, "
     "ARRAY[1, K, 2] AS a)), T := TRANSFORM(CR USING (SELECT g, m, SUM(a) GROUP BY g AS s ORDER "
     "BY g) WITH (METHOD = 'CORRELATED')) SELECT K, T FOR K := BIND_VALUES(ARRAY(5, 6)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(5), Value::list({Value::dict({{"g", Value(1)}, {"m", Value(50)}, {"s", Value(6)}}),
                              Value::dict({{"g", Value(2)}, {"m", Value(50)}, {"s", Value(2)}})})},
      {Value(6), Value::list({Value::dict({{"g", Value(1)}, {"m", Value(60)}, {"s", Value(7)}}),
                              Value::dict({{"g", Value(2)}, {"m", Value(60)}, {"s", Value(2)}})})}},
     {},
     "default",
     SqlEmitter::JINJA},
    // The correlated inner query skips its OFFSET and keeps its LIMIT itself: the packing
    // takes its rows from the first, where it wrote an OFFSET keyword DuckDB refused.
    {"correlated transform with an offset and a limit",
     "WITH K := INPUT(BIGINT), ARR := ZIP(ARRAY[K, 3, NULL::BIGINT, 2] AS v, ARRAY['x', 'y', "
     "'z', 'y'] AS w), T := TRANSFORM(ARR USING (SELECT v, w WHERE v > 1 ORDER BY v DESC LIMIT 2 "
     "OFFSET 1) WITH (METHOD = 'CORRELATED')) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 5)) "
     "ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"v", Value(2)}, {"w", Value("y")}})})},
      {Value(5), Value::list({Value::dict({{"v", Value(3)}, {"w", Value("y")}}),
                              Value::dict({{"v", Value(2)}, {"w", Value("y")}})})}},
     {},
     "default",
     SqlEmitter::JINJA},
    // No row packs the empty array, as the UNNEST method gives it: an array that is NULL,
    // empty, or whose every element the inner query drops (ARRAY_AGG over them was NULL).
    {"correlated transform of no element",
     "WITH K := INPUT(BIGINT), ARR := IF(K = 2, CAST(NULL AS ARRAY(ROW(v BIGINT))), IF(K = 3, "
     "CAST(ARRAY[] AS ARRAY(ROW(v BIGINT))), ARRAY[ROW(K AS v)])), T := TRANSFORM(ARR USING "
     "(SELECT v WHERE v > 0 ORDER BY v) WITH (METHOD = 'CORRELATED')) SELECT K, T FOR K := "
     "BIND_VALUES(ARRAY(0, 1, 2, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(0), Value::list({})},
      {Value(1), Value::list({Value::dict({{"v", Value(1)}})})},
      {Value(2), Value::list({})},
      {Value(3), Value::list({})}},
     {},
     "default",
     SqlEmitter::JINJA},
    // Text from the request stays text: a unit is a word of the dialect's closed list (any
    // letter case), anything else is refused before SQL is written; a line break inside a
    // literal survives the pretty printer.
    {"date part unit in any letter case",
     "SELECT EXTRACT_FROM_DATE(DATE '2024-03-15', 'Year') AS y, "
     "DATE_PART(TIMESTAMP '2024-03-15 10:30:00', 'HOUR') AS h",
     LanguageEnum::DUCKDB,
     {{Value(2024), Value(10)}},
     {}},
    // The day of week counts from 1 = Monday to 7 = Sunday in any letter case (DuckDB's own
    // dow gave 0 for a Sunday); day of year and week beside it on a Sunday, a Monday and a
    // Saturday.
    {"date part day of week from monday",
     "WITH T := INPUT(DATE), D := DATE_PART(T, 'dow'), U := DATE_PART(T, 'DOW'), "
     "Y := DATE_PART(T, 'doy'), W := DATE_PART(T, 'week') SELECT D, U, Y, W FOR T := "
     "BIND_VALUES(ARRAY(DATE '2023-12-31', DATE '2024-01-01', DATE '2024-01-06')) ORDER BY T",
     LanguageEnum::DUCKDB,
     {{Value(7), Value(7), Value(365), Value(52)},
      {Value(1), Value(1), Value(1), Value(1)},
      {Value(6), Value(6), Value(6), Value(1)}},
     {}},
    {"date part unit that is SQL",
     "SELECT EXTRACT_FROM_DATE(DATE '2024-03-15', 'year FROM now()) AS r) SELECT 1 AS x; "
     "DROP TABLE canary; WITH w AS (SELECT EXTRACT(year') AS r",
     LanguageEnum::DUCKDB,
     {},
     "DATE-PART-UNIT-NOT-ALLOWED"},
    // The context keeps, per function, whether it has a unit to check: a feature of a
    // function without one lowered first leaves the next function's unit checked.
    {"date part unit refused after a call without a unit",
     "WITH K := INPUT(BIGINT), A := K + 1 SELECT A, EXTRACT_FROM_DATE(DATE '2024-03-15', "
     "'year) AS r --') AS r FOR K := BIND_VALUE(1)",
     LanguageEnum::DUCKDB,
     {},
     "DATE-PART-UNIT-NOT-ALLOWED"},
    {"date add unit that is SQL",
     "SELECT DATE_ADD(DATE '2024-03-15', 'day) + 1 --', 1) AS r",
     LanguageEnum::BIGQUERY,
     {},
     "DATE-ADD-UNIT-NOT-ALLOWED"},
    {"date trunc unit that is SQL",
     "SELECT DATE_TRUNC(DATE '2024-03-15', 'month) + 1 --') AS r",
     LanguageEnum::BIGQUERY,
     {},
     "DATE-TRUNC-UNIT-NOT-ALLOWED"},
    {"date diff unit read from a feature on BigQuery",
     "WITH U := INPUT(VARCHAR) SELECT DATE_DIFF(DATE '2024-03-16', DATE '2024-03-15', U) AS r "
     "FOR U := BIND_VALUE('day')",
     LanguageEnum::BIGQUERY,
     {},
     "DATE-DIFF-UNIT-NOT-SUPPORTED-DYNAMIC"},
    {"line breaks inside literals kept",
     "WITH K := 'a\n    b' SELECT K = CONCAT('a', CHR(10), '    b') AS same, LENGTH(K) AS n, "
     "'x\r\ny' = CONCAT('x', CHR(13), CHR(10), 'y') AS crlf",
     LanguageEnum::DUCKDB,
     {{Value(true), Value(7), Value(true)}},
     {}},
    {"correlated transform under a reference of the caller's own",
     "SELECT TRANSFORM(ZIP(ARRAY[1, 2, 3] AS value) USING (SELECT sum(value) FILTER (WHERE value "
     "> 1) as sum_value) WITH (METHOD = 'CORRELATED')) AS t",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"sum_value", Value(5)}})})}},
     {},
     "report",
     SqlEmitter::JINJA},
    // ARRAY_MERGE ... ON: the predicate's bare names are the fields of whichever side
    // carries them; every left element is kept, in left then right order, and is matched
    // only with the right elements of its own row.
    {"array merge on a predicate over both sides' fields",
     "SELECT ARRAY_MERGE(ARRAY[ROW(1 AS a), ROW(2 AS a), ROW(3 AS a)], ARRAY[ROW(10 AS b), "
     "ROW(20 AS b)] ON (a = 1 AND b = 20) OR a = 3) AS m",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"a", Value(1)}, {"b", Value(20)}}),
                    Value::dict({{"a", Value(2)}, {"b", Value()}}),
                    Value::dict({{"a", Value(3)}, {"b", Value(10)}}),
                    Value::dict({{"a", Value(3)}, {"b", Value(20)}})})}},
     {}},
    // An ON predicate may read constants beside the fields, and a field named as a feature of
    // the request reads the field (k, not K): neither is a value of the outer rows, which the
    // predicate is refused for (see the request errors).
    {"array merge on a constant and a field named as an outer feature",
     "WITH K := INPUT(BIGINT), C := 10, A := ARRAY[ROW(1 AS a, K AS k), ROW(2 AS a, K AS k)], "
     "B := ARRAY[ROW(10 AS b), ROW(20 AS b)], M := ARRAY_MERGE(A, B ON b = a * C * k) "
     "SELECT K, M FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"a", Value(1)}, {"k", Value(1)}, {"b", Value(10)}}),
                              Value::dict({{"a", Value(2)}, {"k", Value(1)}, {"b", Value(20)}})})},
      {Value(2), Value::list({Value::dict({{"a", Value(1)}, {"k", Value(2)}, {"b", Value(20)}}),
                              Value::dict({{"a", Value(2)}, {"k", Value(2)}, {"b", Value()}})})}},
     {}},
    {"array merge on true pairs every element",
     "SELECT ARRAY_MERGE(ARRAY[ROW(1 AS a), ROW(2 AS a)], ARRAY[ROW(10 AS b)] ON TRUE) AS m",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"a", Value(1)}, {"b", Value(10)}}),
                    Value::dict({{"a", Value(2)}, {"b", Value(10)}})})}},
     {}},
    // Positional merge: a field whose name is no plain word is read quoted, and a NULL array
    // counts as empty beside the others.
    {"array merge by position of fields named with # beside a NULL array",
     "WITH A := ARRAY[ROW(1 AS \"x#y\"), ROW(2 AS \"x#y\")], B := ARRAY[ROW('p' AS b)], "
     "N := CAST(NULL AS ARRAY(ROW(c BIGINT))) SELECT ARRAY_MERGE(A, N, B) AS m",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"x#y", Value(1)}, {"c", Value()}, {"b", Value("p")}}),
                    Value::dict({{"x#y", Value(2)}, {"c", Value()}, {"b", Value()}})})}},
     {}},
    {"array merge on matches within each bound row",
     "WITH K := INPUT(BIGINT), L := ARRAY[ROW(K AS a)], R := ARRAY[ROW(K AS b), ROW(K * 10 AS b)], "
     "M := ARRAY_MERGE(L, R ON a <= b) SELECT K, M FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"a", Value(1)}, {"b", Value(1)}}),
                              Value::dict({{"a", Value(1)}, {"b", Value(10)}})})},
      {Value(2), Value::list({Value::dict({{"a", Value(2)}, {"b", Value(2)}}),
                              Value::dict({{"a", Value(2)}, {"b", Value(20)}})})}},
     {}},
    // Every input row keeps its row and gets the merge of its own arrays: a row whose first
    // array is empty gets the empty array (it dropped out), rows repeating a key keep one
    // merge each (they pooled their elements into one row), arrays of no input are merged
    // once for every row (all rows folded into one) and arrays of totals once in all (a row
    // for each input row). Fields named like the arrays or the key are columns of their own.
#define MERGE_ROWS(a, b, merge, rows)                                                          \
  "WITH K := INPUT(BIGINT), A := " a ", B := " b ", M := ARRAY_MERGE(" merge ") SELECT K, M " \
  "FOR K := BIND_VALUES(ARRAY(" rows ")) ORDER BY K"
    {"array merge of a row whose first array is empty",
     MERGE_ROWS("IF(K = 2, CAST(ARRAY[] AS ARRAY(ROW(x BIGINT))), ARRAY[ROW(K AS x)])",
                "ARRAY[ROW(K AS x, 10 AS y)]", "A, B VIA x", "1, 2"),
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"x", Value(1)}, {"y", Value(10)}})})},
      {Value(2), Value::list({})}},
     {}},
    // A NULL first array merges to NULL, by keys or on a condition, and with or without
    // input rows: the stage gave it the empty array.
    {"array merge via a field of a row whose first array is null",
     MERGE_ROWS("IF(K = 2, CAST(NULL AS ARRAY(ROW(x BIGINT))), ARRAY[ROW(K AS x)])",
                "ARRAY[ROW(K AS x, 10 AS y)]", "A, B VIA x", "1, 2"),
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"x", Value(1)}, {"y", Value(10)}})})},
      {Value(2), Value()}},
     {}},
    {"array merge on a condition of a row whose first array is null",
     MERGE_ROWS("IF(K = 2, CAST(NULL AS ARRAY(ROW(x BIGINT))), ARRAY[ROW(K AS x)])",
                "ARRAY[ROW(K * 10 AS y)]", "A, B ON y = x * 10", "1, 2, 3"),
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"x", Value(1)}, {"y", Value(10)}})})},
      {Value(2), Value()},
      {Value(3), Value::list({Value::dict({{"x", Value(3)}, {"y", Value(30)}})})}},
     {}},
    {"array merge on a condition of a null first array without input",
     "WITH A := CAST(NULL AS ARRAY(ROW(a BIGINT))), B := ARRAY[ROW(1 AS b)] SELECT "
     "ARRAY_MERGE(A, B ON a = b) AS m",
     LanguageEnum::DUCKDB, {{Value()}}, {}},
    {"array merge of rows that repeat a key",
     MERGE_ROWS("ARRAY[ROW(K AS x)]", "ARRAY[ROW(K AS x, 10 AS y)]", "A, B VIA x", "1, 1, 2"),
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"x", Value(1)}, {"y", Value(10)}})})},
      {Value(1), Value::list({Value::dict({{"x", Value(1)}, {"y", Value(10)}})})},
      {Value(2), Value::list({Value::dict({{"x", Value(2)}, {"y", Value(10)}})})}},
     {}},
    {"array merge of arrays of no input beside bound rows",
     MERGE_ROWS("ARRAY[ROW(1 AS x), ROW(2 AS x)]", "ARRAY[ROW(10 AS y)]", "A, B ON y = x * 10",
                "1, 2"),
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"x", Value(1)}, {"y", Value(10)}}),
                              Value::dict({{"x", Value(2)}, {"y", Value()}})})},
      {Value(2), Value::list({Value::dict({{"x", Value(1)}, {"y", Value(10)}}),
                              Value::dict({{"x", Value(2)}, {"y", Value()}})})}},
     {}},
    {"array merge on fields named like the arrays",
     MERGE_ROWS("ARRAY[ROW(K AS a)]", "ARRAY[ROW(K * 10 AS b), ROW(7 AS b)]",
                "A, B ON b = a * 10", "1, 2"),
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"a", Value(1)}, {"b", Value(10)}})})},
      {Value(2), Value::list({Value::dict({{"a", Value(2)}, {"b", Value(20)}})})}},
     {}},
    {"array merge via a field named like the key",
     MERGE_ROWS("ARRAY[ROW(K AS k), ROW(3 AS k)]", "ARRAY[ROW(K AS k, 10 AS y)]", "A, B VIA k",
                "1, 2"),
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"k", Value(1)}, {"y", Value(10)}}),
                              Value::dict({{"k", Value(3)}, {"y", Value()}})})},
      {Value(2), Value::list({Value::dict({{"k", Value(2)}, {"y", Value(10)}}),
                              Value::dict({{"k", Value(3)}, {"y", Value()}})})}},
     {}},
#undef MERGE_ROWS
    {"array merge of arrays of totals",
     "WITH K := INPUT(BIGINT), A := ARRAY_AGG(ROW(K AS x)), B := ARRAY_AGG(ROW(K * 10 AS y)), "
     "M := ARRAY_MERGE(A, B ON y = x * 10) SELECT M FOR K := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"x", Value(1)}, {"y", Value(10)}}),
                    Value::dict({{"x", Value(2)}, {"y", Value(20)}})})}},
     {}},
    // An ARRAY_MERGE on a row whose key is NULL matches that row's elements with each other as
    // on any row: the key equality left the later array's fields NULL. The rows are those of
    // the merge written by hand over the row's own arrays.
    {"array merge via a field on a row whose key is null",
     "WITH K := INPUT(BIGINT), P := ARRAY[ROW(1 AS num, 'A' AS letter), ROW(2 AS num, 'B' AS "
     "letter)], Q := ARRAY[ROW(1 AS num, COALESCE(K, 7) AS odd)], M := ARRAY_MERGE(P, Q VIA num) "
     "SELECT K, M FOR K := BIND_VALUES(ARRAY(3, NULL(BIGINT))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(3), Value::list({Value::dict({{"num", Value(1)}, {"letter", Value("A")},
                                           {"odd", Value(3)}}),
                              Value::dict({{"num", Value(2)}, {"letter", Value("B")},
                                           {"odd", Value()}})})},
      {Value(), Value::list({Value::dict({{"num", Value(1)}, {"letter", Value("A")},
                                          {"odd", Value(7)}}),
                             Value::dict({{"num", Value(2)}, {"letter", Value("B")},
                                          {"odd", Value()}})})}},
     {}},
    {"array merge on a condition on a row whose key is null",
     "WITH K := INPUT(BIGINT), L := ARRAY[ROW(1 AS a)], R := ARRAY[ROW(COALESCE(K, 5) AS b)], "
     "M := ARRAY_MERGE(L, R ON a <= b) SELECT K, M FOR K := BIND_VALUES(ARRAY(2, NULL(BIGINT))) "
     "ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(2), Value::list({Value::dict({{"a", Value(1)}, {"b", Value(2)}})})},
      {Value(), Value::list({Value::dict({{"a", Value(1)}, {"b", Value(5)}})})}},
     {}},
    // Each dialect gets SQL of its own or a coded refusal: a DataFusion name that equals
    // another up to case, BigQuery's integer and array forms, Trino's INITCAP, and the
    // DuckDB values whose type is the one declared (a UTC wall clock, a truncated
    // TIMESTAMP).
    {"datafusion select at every level", "SELECT 1 AS one", LanguageEnum::DATAFUSION, {}, {}},
    {"datafusion feature named as its column up to case",
     "WITH X := INPUT(BIGINT) SELECT X FOR X := BIND_COLUMNS(x FROM TABLE(t))",
     LanguageEnum::DATAFUSION,
     {},
     {}},
    {"datafusion cross of row values and a column binding",
     "WITH A := INPUT(BIGINT), B := INPUT(VARCHAR), C := INPUT(BIGINT) SELECT A, B, C FOR CROSS "
     "(A, B) := BIND_VALUES(ARRAY(ROW(1, 'x'), ROW(2, 'y'))), C := BIND_COLUMNS(c FROM TABLE(t))",
     LanguageEnum::DATAFUSION,
     {},
     {}},
    {"datafusion inline source",
     "WITH ID := INPUT(BIGINT), S := INLINE_COLUMNS(id BIGINT BIND TO ID, name VARCHAR "
     "FROM CSV(id,name\n1,ann\n2,bob)), N := S[name] SELECT ID, N FOR ID := BIND_VALUE(2)",
     LanguageEnum::DATAFUSION,
     {},
     {}},
    {"datafusion windowed count_if with a filter",
     "SELECT ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT COUNT_IF(v > 10) "
     "FILTER (WHERE id > 2) OVER (ORDER BY id ASC)).UNWRAP() AS x",
     LanguageEnum::DATAFUSION,
     {},
     {}},
    {"bigquery integer feature",
     "WITH X := INPUT(INT) SELECT X + 1 AS Y FOR X := BIND_VALUE(1::INT)",
     LanguageEnum::BIGQUERY,
     {},
     {}},
    {"bigquery array maximum",
     "SELECT ARRAY_MAX(ARRAY[1, 5, 3]) AS m",
     LanguageEnum::BIGQUERY,
     {},
     {}},
    {"bigquery array flattening refused",
     "SELECT FLATTEN(ARRAY[ARRAY[1, 2], ARRAY[3]]) AS f",
     LanguageEnum::BIGQUERY,
     {},
     "SQL-EXPRESSION-NOT-SUPPORTED-DIALECT",
     "default",
     SqlEmitter::SQLGLOT},
    {"trino title case", "SELECT TITLE('hello world') AS t", LanguageEnum::TRINO, {}, {}},
    // EXTEND ... ON over an array of rows in each dialect's own functions on the template road.
    {"extend on an array on trino",
     "WITH PAY := INPUT(ROW(cust BIGINT, amount BIGINT)), O := ARRAY[ROW(1 AS cid)], W := "
     "EXTEND(O WITH SUM(PAY[amount]) AS paid ON PAY[cust] = BASE[cid]) SELECT W FOR NESTED PAY "
     ":= BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount)))",
     LanguageEnum::TRINO,
     {},
     {},
     "default",
     SqlEmitter::JINJA},
    {"extend on an array on bigquery",
     "WITH PAY := INPUT(ROW(cust BIGINT, amount BIGINT)), O := ARRAY[ROW(1 AS cid)], W := "
     "EXTEND(O WITH SUM(PAY[amount]) AS paid ON PAY[cust] = BASE[cid]) SELECT W FOR NESTED PAY "
     ":= BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount)))",
     LanguageEnum::BIGQUERY,
     {},
     {},
     "default",
     SqlEmitter::JINJA},
    {"unix seconds as a utc wall clock",
     "SELECT CAST(FROM_UNIXTIME(1710496200) AS VARCHAR) AS t",
     LanguageEnum::DUCKDB,
     {{Value("2024-03-15 09:50:00")}},
     {}},
    {"timestamp truncated to the day stays a timestamp",
     "SELECT CAST(DATE_TRUNC(FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:45'), 'day') AS VARCHAR) "
     "AS t",
     LanguageEnum::DUCKDB,
     {{Value("2024-03-15 00:00:00")}},
     {}},
    // A RECURSE stage is a layer of its own: features beside it on its layer, and features
    // that read it, are computed around it. A WHERE inside a TRANSFORM's query filters its
    // rows.
    {"recurse beside other features of its layer",
     "WITH K := INPUT(BIGINT), S := ROW(K AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n "
     "MAX_LEVEL 1), Q := S.RECURSE(SELECT PREV[n] * 3 AS n MAX_LEVEL 2), D := K * 2, "
     "L := ARRAY_LENGTH(R) + ARRAY_LENGTH(Q) SELECT K, R, D, L "
     "FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1),
       Value::list(
           {Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"n", Value(1)}}),
            Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"n", Value(2)}})}),
       Value(2), Value(5)},
      {Value(2),
       Value::list(
           {Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"n", Value(2)}}),
            Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"n", Value(3)}})}),
       Value(4), Value(5)}},
     {}},
    {"transform with a where and an order inside its query",
     "WITH K := INPUT(BIGINT), ARR := ARRAY[ROW(1 AS a), ROW(K AS a), ROW(3 AS a)], "
     "T := ARR.TRANSFORM(SELECT a, a * 2 AS b WHERE a > 1 ORDER BY a DESC) SELECT K, T "
     "FOR K := BIND_VALUES(ARRAY(5)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(5), Value::list({Value::dict({{"a", Value(5)}, {"b", Value(10)}}),
                              Value::dict({{"a", Value(3)}, {"b", Value(6)}})})}},
     {}},
    // Aggregates and windows are computed on stages of their own, and group keys are columns
    // of the stage before their aggregate: a grand total read beside a grouped aggregate, a
    // window read by an aggregate, a computed group key left out of the SELECT, and the same
    // shapes one level further.
    {"grand total read by the where of a grouped selection",
     "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), S := SUM(K) GROUP BY G, T := SUM(K) "
     "SELECT G, S FOR (K, G) := BIND_VALUES(ARRAY(ROW(1, 1), ROW(2, 1), ROW(10, 2))) "
     "WHERE S * 2 > T ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(2), Value(10)}},
     {}},
    {"grand total beside a grouped aggregate keeps one row per group",
     "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), S := SUM(K) GROUP BY G, T := SUM(K) "
     "SELECT G, S FOR (K, G) := BIND_VALUES(ARRAY(ROW(1, 1), ROW(2, 1), ROW(10, 2))) "
     "WHERE S * 20 > T ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(3)}, {Value(2), Value(10)}},
     {}},
    {"coarser grouped aggregate read beside a finer one",
     "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), H := INPUT(BIGINT), "
     "S := SUM(K) GROUP BY (G, H), C := SUM(K) GROUP BY G SELECT G, H, S "
     "FOR (K, G, H) := BIND_VALUES(ARRAY(ROW(1, 1, 1), ROW(2, 1, 1), ROW(5, 1, 2), "
     "ROW(10, 2, 1))) WHERE S * 2 > C ORDER BY G, H",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2), Value(5)}, {Value(2), Value(1), Value(10)}},
     {}},
    {"grand total beside a grouped aggregate compiles for bigquery",
     "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), S := SUM(K) GROUP BY G, TOTAL := SUM(K) "
     "SELECT G, S FOR (K, G) := BIND_COLUMNS(k, g FROM CSV(k,g\n1,1\n2,1\n10,2)) "
     "WHERE S * 2 > TOTAL ORDER BY G",
     LanguageEnum::BIGQUERY,
     {},
     {}},
    // (The tree road's most optimised DataFusion text of any grouped aggregate over bound
    // columns fails in the dialect, apart from this planning.)
    {"grand total beside a grouped aggregate compiles for datafusion",
     "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), S := SUM(K) GROUP BY G, TOTAL := SUM(K) "
     "SELECT G, S FOR (K, G) := BIND_COLUMNS(kk, gg FROM CSV(kk,gg\n1,1\n2,1\n10,2)) "
     "WHERE S * 2 > TOTAL ORDER BY G",
     LanguageEnum::DATAFUSION,
     {},
     {},
     "default",
     SqlEmitter::JINJA},
    {"window read by an aggregate",
     "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), A := MAX(K) OVER (PARTITION BY G), "
     "S := SUM(A) SELECT S "
     "FOR (K, G) := BIND_VALUES(ARRAY(ROW(1, 1), ROW(3, 1), ROW(10, 2), ROW(20, 2)))",
     LanguageEnum::DUCKDB,
     {{Value(46)}},
     {}},
    {"aggregate grouped by a computed key the select leaves out",
     "WITH K := INPUT(BIGINT), V := INPUT(BIGINT), KC := K * 100, S := SUM(V) GROUP BY (K, KC) "
     "SELECT K, S FOR (K, V) := BIND_VALUES(ARRAY(ROW(1, 5), ROW(1, 6), ROW(2, 1))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(11)}, {Value(2), Value(1)}},
     {}},
    {"aggregate of a grouped aggregate",
     "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), S := SUM(K) GROUP BY G, M := MAX(S), "
     "N := COUNT(S) SELECT M, N "
     "FOR (K, G) := BIND_VALUES(ARRAY(ROW(1, 1), ROW(2, 1), ROW(10, 2)))",
     LanguageEnum::DUCKDB,
     {{Value(10), Value(2)}},
     {}},
    {"grouped aggregate of a finer grouped aggregate",
     "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), H := INPUT(BIGINT), "
     "S := SUM(K) GROUP BY (G, H), M := MAX(S) GROUP BY G SELECT G, M "
     "FOR (K, G, H) := BIND_VALUES(ARRAY(ROW(1, 1, 1), ROW(2, 1, 1), ROW(5, 1, 2), "
     "ROW(10, 2, 1))) ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(5)}, {Value(2), Value(10)}},
     {}},
    {"window over a grouped aggregate",
     "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), S := SUM(K) GROUP BY G, "
     "R := RANK() OVER (ORDER BY S DESC) SELECT G, S, R "
     "FOR (K, G) := BIND_VALUES(ARRAY(ROW(1, 1), ROW(2, 1), ROW(10, 2))) ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(3), Value(2)}, {Value(2), Value(10), Value(1)}},
     {}},
    {"window over a lookup",
     "WITH K := INPUT(BIGINT), NAME := CONCAT('n', K::VARCHAR), K2 := K + 1, "
     "T := RELATED(NAME VIA K2), R := ROW_NUMBER() OVER (ORDER BY T DESC) SELECT K, T, R "
     "FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("n2"), Value(2)}, {Value(2), Value("n3"), Value(1)}},
     {}},
    {"aggregate grouped by a lookup",
     "WITH K := INPUT(BIGINT), NAME := CONCAT('n', (K % 2)::VARCHAR), K2 := K + 2, "
     "T := RELATED(NAME VIA K2), C := COUNT(K) GROUP BY T SELECT T, C "
     "FOR K := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY T",
     LanguageEnum::DUCKDB,
     {{Value("n0"), Value(1)}, {Value("n1"), Value(2)}},
     {}},
    {"aggregate filter reading a window",
     "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), A := MAX(K) OVER (PARTITION BY G), "
     "S := SUM(K) FILTER (WHERE K = A) GROUP BY G SELECT G, S "
     "FOR (K, G) := BIND_VALUES(ARRAY(ROW(1, 1), ROW(3, 1), ROW(10, 2), ROW(20, 2))) ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(3)}, {Value(2), Value(20)}},
     {}},
    // Compiles whose SQL the database would refuse: an aggregate with nothing before it
    // runs over one row, arguments the database takes only as constants or as 32-bit
    // integers are cast or refused, operands of the wrong type are refused, and a binding
    // placed above the first layer reads that layer.
    {"aggregate over no input", "SELECT SUM(1) AS r", LanguageEnum::DUCKDB, {{Value(1)}}, {}},
    {"boolean aggregate over no input",
     "SELECT BOOL_OR(1 > 0) AS r",
     LanguageEnum::DUCKDB,
     {{Value(true)}},
     {}},
    {"boolean aggregate of an integer",
     "SELECT BOOL_AND(91) AS r",
     LanguageEnum::DUCKDB,
     {},
     "FUNCTION-NOT-BOOLEAN"},
    {"round by bound places",
     "WITH K := INPUT(BIGINT) SELECT ROUND(2.5E0, K) AS r FOR K := BIND_VALUES(ARRAY(0))",
     LanguageEnum::DUCKDB,
     {{Value(3.0)}},
     {}},
    {"round a decimal by bound places",
     "WITH K := INPUT(BIGINT) SELECT ROUND(2.5::DECIMAL(3,1), K) AS r FOR K := "
     "BIND_VALUES(ARRAY(0))",
     LanguageEnum::DUCKDB,
     {},
     "ROUND-DIGITS-NOT-CONSTANT"},
    {"round by places beyond 32 bits",
     "SELECT ROUND(2.5E0, 9999999999) AS r",
     LanguageEnum::DUCKDB,
     {},
     "ROUND-DIGITS-OUT-OF-RANGE"},
    {"bitstring shift by a bound count",
     "WITH K0 := INPUT(BIGINT) SELECT ('101'::BITSTRING >> K0)::VARCHAR AS r FOR K0 := "
     "BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB,
     {{Value("010")}},
     {}},
    {"bitstring shift by a huge count",
     "SELECT (''::BITSTRING << -9223372036854775807) AS r",
     LanguageEnum::DUCKDB,
     {},
     "BITWISE-SHIFT-OUT-OF-RANGE"},
    {"json parse of a number",
     "SELECT JSON_PARSE_AS(5, TYPE 'ARRAY(BIGINT)') AS r",
     LanguageEnum::DUCKDB,
     {},
     "JSON-PARSE-AS-EXPR-NOT-VARCHAR"},
    {"negated text", "SELECT - 'abc' AS r", LanguageEnum::DUCKDB, {}, "UNARY-EXPR-NOT-NUMERIC"},
    {"binding unread by the selection",
     "WITH K0 := INPUT(BIGINT), F0 := SUM(K0) OVER (ORDER BY K0) SELECT 'd' AS S0 FOR K0 := "
     "BIND_VALUES(ARRAY(1, 2, 3))",
     LanguageEnum::DUCKDB,
     {{Value("d")}, {Value("d")}, {Value("d")}},
     {}},
    {"bound separator",
     "WITH K0 := INPUT(VARCHAR) SELECT CONCAT_WS_FN(K0, ARRAY['A', 'B']) AS r "
     "FOR K0 := BIND_VALUES(ARRAY('x'))",
     LanguageEnum::DUCKDB,
     {},
     "CONCAT-WS-DELIMITER-NOT-CONSTANT"},
    // An aggregate or a window call reads no feature yet is a column to DuckDB, whose
    // array_to_string fails on it.
    {"aggregate separator",
     "WITH K0 := INPUT(BIGINT), SEP := CAST(COUNT(*) AS VARCHAR) SELECT K0, "
     "CONCAT_WS(SEP, 'A', 'B') AS k FOR K0 := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {},
     "CONCAT-WS-DELIMITER-NOT-CONSTANT"},
    {"window separator",
     "WITH K0 := INPUT(BIGINT), SEP := CAST(COUNT(*) OVER () AS VARCHAR) SELECT K0, "
     "CONCAT_WS(SEP, 'A', 'B') AS k FOR K0 := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {},
     "CONCAT-WS-DELIMITER-NOT-CONSTANT"},
    // A constant separator that is not written (a typed NULL, a value the request named
    // through an alias, brackets or a cast to VARCHAR) is written out in place as its
    // literal, and any other formula over constants beside its NULL test, since DuckDB reads
    // only a constant one, and a NULL separator gives NULL, where DuckDB's array_to_string
    // reads it as ','.
    {"constant separators that are not written",
     "WITH SEP := '-', S2 := SEP, N2 := NULL(VARCHAR), D := '-'::VARCHAR SELECT "
     "CONCAT_WS_FN(NULL::VARCHAR, ARRAY['A', 'B']) AS n, CONCAT_WS(NULL(VARCHAR), 'A', 'B') AS m, "
     "CONCAT_WS_FN(S2, ARRAY['A', NULL(VARCHAR), 'B']) AS j, CONCAT_WS(N2, 'A') AS o, "
     "CONCAT_WS(CAST('-' AS VARCHAR), 'a', 'b') AS c, CONCAT_WS(LOWER('-'), 'a', 'b') AS l, "
     "CONCAT_WS((('-')), 'a', 'b') AS p, CONCAT_WS(D, 'a', 'b') AS v, "
     "CONCAT_WS(SEP || '+', 'A', 'B') AS k, CONCAT_WS(CONCAT_WS('-', 'a', 'b'), 'a', 'b') AS w",
     LanguageEnum::DUCKDB,
     {{Value(), Value(), Value("A-B"), Value(), Value("a-b"), Value("a-b"), Value("a-b"),
       Value("a-b"), Value("A-+B"), Value("aa-bb")}},
     {}},
    // A separator folded to its text keeps the request's quotes: a quote written in it, named
    // or joined into a chain is one quote in the rows, and a chain with a NULL link is NULL.
    {"constant separators holding quotes",
     "WITH DQ := '''', E2 := DQ || 'x', N := NULL(VARCHAR) SELECT "
     "CONCAT_WS('''' || 'x', 'a', 'b') AS c, CONCAT_WS(E2, 'a', 'b') AS dd, "
     "CONCAT_WS(DQ, 'a', 'b') AS f, CONCAT_WS(DQ || DQ, 'a', N, 'b') AS g, "
     "CONCAT_WS(CAST('''' AS VARCHAR), 'a', 'b') AS q, CONCAT_WS(DQ || N, 'a', 'b') AS z, "
     "CONCAT_WS('''', 'a', 'b') AS w",
     LanguageEnum::DUCKDB,
     {{Value("a'xb"), Value("a'xb"), Value("a'b"), Value("a''b"), Value("a'b"), Value(),
       Value("a'b")}},
     {}},
    // A CONST block holding the keyword again would nest one evaluation for each; the
    // word in quoted text is only text.
    {"constant keyword repeated",
     "CONST CONST CONST S := 1; SELECT @eval_as_literal(S) AS v",
     LanguageEnum::DUCKDB,
     {},
     "META-CONST-NESTED"},
    {"constant text holding the keyword",
     "CONST S := 'CONST'; SELECT @eval_as_literal(S) AS v",
     LanguageEnum::DUCKDB,
     {{Value("CONST")}},
     {}},
    // An omitted argument that no signature of the function takes is refused: the SQL held
    // an empty argument ("TO_BASE(, )").
    {"to base without arguments",
     "SELECT TO_BASE() AS r",
     LanguageEnum::DUCKDB,
     {},
     "FUNCTION-SIGNATURE-UNKNOWN_1"},
    {"division type with one argument",
     "SELECT DIVIDE_TYPE(4) AS r",
     LanguageEnum::DUCKDB,
     {},
     "FUNCTION-SIGNATURE-UNKNOWN_1"},
    {"to base of text",
     "SELECT TO_BASE('a', 16) AS r",
     LanguageEnum::DUCKDB,
     {},
     "TO-BASE-NOT-INTEGER"},
    // Integer constants cast to an integer type are checked as literals are: the sum of
    // two INT casts that leaves INT failed when the query ran.
    {"sum of integer casts that overflows",
     "SELECT CAST(2147483647 AS INT) + CAST(1 AS INT) AS r",
     LanguageEnum::DUCKDB,
     {},
     "CONSTANT-ARITHMETIC-OVERFLOW"},
    {"product of small integer casts that overflows",
     "SELECT CAST(100 AS SMALLINT) * CAST(400 AS SMALLINT) AS r",
     LanguageEnum::DUCKDB,
     {},
     "CONSTANT-ARITHMETIC-OVERFLOW"},
    {"sum of integer casts that fits",
     "SELECT CAST(2147483646 AS INT) + CAST(1 AS INT) AS r, CAST(-2147483647 AS INT) - 1 AS s",
     LanguageEnum::DUCKDB,
     {{Value(2147483647), Value(-2147483648LL)}},
     {}},
    // A DECIMAL cast to fewer digits after the point rounds half away from zero; DuckDB
    // refused the cast of a value near the top of the target's range (99.994 to
    // DECIMAL(4, 2)) though the rounded value fits.
    {"decimal column cast to a smaller scale",
     "WITH K := INPUT(BIGINT), D := INPUT(DECIMAL(5,3)) "
     "SELECT K, CAST(D AS DECIMAL(4,2)) AS r, TRY_CAST(D AS DECIMAL(4,2)) AS t, "
     "UNSAFE_CAST(D AS DECIMAL(4,2)) AS u, CAST(D AS DECIMAL(3,0)) AS z, D::DECIMAL(4,2) AS pg "
     "FOR (K, D) := BIND_VALUES(ARRAY(ROW(1, 99.994), ROW(2, -99.99), ROW(3, 1.235), "
     "ROW(4, NULL::DECIMAL(5,3)))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), dec("99.99"), dec("99.99"), dec("99.99"), dec("100"), dec("99.99")},
      {Value(2), dec("-99.99"), dec("-99.99"), dec("-99.99"), dec("-100"), dec("-99.99")},
      {Value(3), dec("1.24"), dec("1.24"), dec("1.24"), dec("1"), dec("1.24")},
      {Value(4), Value(), Value(), Value(), Value(), Value()}},
     {}},
    // An input of a DECIMAL type bound to values of more digits after the point rounds them to
    // its scale first: DuckDB refused the cast of a value near the top of the type's range.
    {"decimal input bound to values of a larger scale",
     "WITH K := INPUT(BIGINT), D := INPUT(DECIMAL(4,2)) SELECT K, D "
     "FOR (K, D) := BIND_VALUES(ARRAY(ROW(1, 99.994), ROW(2, -99.994), ROW(3, 1.235), "
     "ROW(4, NULL::DECIMAL(5,3)))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), dec("99.99")}, {Value(2), dec("-99.99")}, {Value(3), dec("1.24")},
      {Value(4), Value()}},
     {}},
    {"decimal input bound alone to values of a larger scale",
     "WITH D := INPUT(DECIMAL(4,2)) SELECT D FOR D := BIND_VALUES(ARRAY(99.994)) ",
     LanguageEnum::DUCKDB, {{dec("99.99")}}, {}},
    // A row input bound to rows whose DECIMAL fields have more digits after the point rounds
    // them to its fields' scales first, at any depth: DuckDB refused the cast near the top of
    // the field's range. Bound alone, the column is renamed to the input's field names.
    {"row input bound alone to decimal fields of a larger scale",
     "WITH R := INPUT(ROW(a DECIMAL(4,2), n ROW(c DECIMAL(3,1)), b BIGINT)) SELECT R "
     "FOR R := BIND_VALUES(ARRAY(ROW(99.994, ROW(99.94), 1)))",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"a", dec("99.99")}, {"n", Value::dict({{"c", dec("99.9")}})}, {"b", Value(1)}})}},
     {}},
    {"row input bound with another to decimal fields of a larger scale",
     "WITH K := INPUT(BIGINT), R := INPUT(ROW(a DECIMAL(4,2), n ARRAY(ROW(c DECIMAL(3,1))))) "
     "SELECT K, R FOR (K, R) := BIND_VALUES(ARRAY(ROW(1, ROW(99.994, ARRAY(ROW(-99.94), "
     "ROW(1.25)))), ROW(2, ROW(NULL::DECIMAL(5,3), NULL::ARRAY(ROW(field_1 DECIMAL(4,2))))))) "
     "ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::dict({{"a", dec("99.99")},
                              {"n", Value::list({Value::dict({{"c", dec("-99.9")}}),
                                                 Value::dict({{"c", dec("1.3")}})})}})},
      {Value(2), Value::dict({{"a", Value()}, {"n", Value()}})}},
     {}},
    // A DECIMAL field of a row cast to fewer digits after the point is rounded first, as a
    // DECIMAL value is: DuckDB refused the cast of a field near the top of its range.
    {"row cast with a decimal field of a smaller scale",
     "WITH X := INPUT(DECIMAL(5,3)) SELECT X, CAST(ROW(X AS a, 1 AS b) AS ROW(a DECIMAL(4,2), "
     "b BIGINT)) AS r, TRY_CAST(ROW(X AS a) AS ROW(a DECIMAL(4,2))) AS t "
     "FOR X := BIND_VALUES(ARRAY(99.994, -1.235)) ORDER BY X",
     LanguageEnum::DUCKDB,
     {{dec("-1.235"), Value::dict({{"a", dec("-1.24")}, {"b", Value(1)}}),
       Value::dict({{"a", dec("-1.24")}})},
      {dec("99.994"), Value::dict({{"a", dec("99.99")}, {"b", Value(1)}}),
       Value::dict({{"a", dec("99.99")}})}},
     {}},
    // The DECIMAL elements of an array cast to fewer digits after the point are rounded first,
    // in nested arrays and in the fields of arrays of rows too, for every cast form: DuckDB
    // refused the cast of an element near the top of its range.
    {"array cast with decimal elements of a smaller scale",
     "WITH X := INPUT(DECIMAL(5,3)) SELECT X, CAST(ARRAY(X, NULL::DECIMAL(5,3)) AS "
     "ARRAY(DECIMAL(4,2))) AS a, TRY_CAST(ARRAY(X) AS ARRAY(DECIMAL(3,1))) AS t, "
     "ARRAY(ARRAY(X))::ARRAY(ARRAY(DECIMAL(4,2))) AS n, CAST(ARRAY(ROW(X, ARRAY(X), 1)) AS "
     "ARRAY(ROW(a DECIMAL(4,2), b ARRAY(DECIMAL(4,2)), c BIGINT))) AS r "
     "FOR X := BIND_VALUES(ARRAY(99.994, -1.235)) ORDER BY X",
     LanguageEnum::DUCKDB,
     {{dec("-1.235"), Value::list({dec("-1.24"), Value()}), Value::list({dec("-1.2")}),
       Value::list({Value::list({dec("-1.24")})}),
       Value::list({Value::dict({{"a", dec("-1.24")},
                                 {"b", Value::list({dec("-1.24")})},
                                 {"c", Value(1)}})})},
      {dec("99.994"), Value::list({dec("99.99"), Value()}), Value::list({Value()}),
       Value::list({Value::list({dec("99.99")})}),
       Value::list({Value::dict({{"a", dec("99.99")},
                                 {"b", Value::list({dec("99.99")})},
                                 {"c", Value(1)}})})}},
     {}},
    // A cast that rebuilds a row from its fields keeps a NULL row, a NULL element of an array
    // of rows and a NULL array of rows NULL: they came out as rows of NULLs and an empty array.
    {"row casts keep null rows and elements",
     "WITH X := INPUT(BIGINT), R := CAST(NULL AS ROW(x BIGINT, y BIGINT)), "
     "S := ROW(x := X, y := X + 1) SELECT X, CAST(R AS ROW(a DOUBLE, b BIGINT)) AS c, "
     "CAST(S AS ROW(a DOUBLE, b BIGINT)) AS k, CAST(ARRAY(S, R) AS ARRAY(ROW(a DOUBLE, b BIGINT))) "
     "AS d, TRY_CAST(CAST(NULL AS ARRAY(ROW(a BIGINT))) AS ARRAY(ROW(z DOUBLE))) AS g "
     "FOR X := BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(), Value::dict({{"a", Value(1.0)}, {"b", Value(2)}}),
       Value::list({Value::dict({{"a", Value(1.0)}, {"b", Value(2)}}), Value()}), Value()}},
     {}},
    // A numeric constant cast to a DECIMAL that cannot hold it, rounded to the scale as the
    // cast rounds it, failed when the query ran.
    {"integer constant cast to a narrow decimal", "SELECT CAST(-12345 AS DECIMAL(4,0)) AS r",
     LanguageEnum::DUCKDB, {}, "LITERAL-OUT-OF-RANGE"},
    {"decimal constant cast to a narrow decimal", "SELECT CAST(123.45 AS DECIMAL(4,2)) AS r",
     LanguageEnum::DUCKDB, {}, "LITERAL-OUT-OF-RANGE"},
    {"decimal constant that rounds past a narrow decimal",
     "WITH C := 0.995 SELECT CAST(C AS DECIMAL(2,2)) AS r", LanguageEnum::DUCKDB, {},
     "LITERAL-OUT-OF-RANGE"},
    // A DOUBLE constant is refused where DuckDB's cast fails, which scales the double and
    // rounds: 0.995e0 is scaled to 99.5, which rounds past DECIMAL(2,2), and 99.994e0 fits.
    {"double constant cast to a narrow decimal",
     "SELECT CAST(123.45e0 AS DECIMAL(4,2)) AS r", LanguageEnum::DUCKDB, {},
     "LITERAL-OUT-OF-RANGE"},
    {"double constant that rounds past a narrow decimal",
     "WITH C := -0.995e0 SELECT CAST(C AS DECIMAL(2,2)) AS r", LanguageEnum::DUCKDB, {},
     "LITERAL-OUT-OF-RANGE"},
    {"double constants cast to decimals that hold them",
     "SELECT CAST(99.994e0 AS DECIMAL(4,2)) AS a, CAST(0.994e0 AS DECIMAL(2,2)) AS b, "
     "CAST(8.5e0 AS DECIMAL(1,0)) AS c, TRY_CAST(123.45e0 AS DECIMAL(4,2)) AS d",
     LanguageEnum::DUCKDB,
     {{dec("99.99"), dec("0.99"), dec("9"), Value()}},
     {}},
    {"numeric constants cast to decimals that hold them",
     "SELECT CAST(9999 AS DECIMAL(4,0)) AS a, CAST(-99.99 AS DECIMAL(4,2)) AS b, "
     "CAST(0.005 AS DECIMAL(2,2)) AS c, TRY_CAST(123.45 AS DECIMAL(4,2)) AS d",
     LanguageEnum::DUCKDB,
     {{dec("9999"), dec("-99.99"), dec("0.01"), Value()}},
     {}},
    // A string constant that reads as a number outside the type it is cast to (rounded half
    // away from zero as DuckDB rounds it) failed when the query ran; a fraction cast to an
    // integer is refused on the databases that read only whole numbers there.
    {"string constant cast past INT", "SELECT CAST('2147483648' AS INT) AS r",
     LanguageEnum::DUCKDB, {}, "LITERAL-OUT-OF-RANGE"},
    {"string constant that rounds past INT", "SELECT CAST(' 2147483647.5 ' AS INT) AS r",
     LanguageEnum::DUCKDB, {}, "LITERAL-OUT-OF-RANGE"},
    {"string constant past BIGINT", "SELECT CAST('-99999999999999999999' AS BIGINT) AS r",
     LanguageEnum::DUCKDB, {}, "LITERAL-OUT-OF-RANGE"},
    {"named string constant that rounds past a narrow decimal",
     "WITH S := '99.95' SELECT CAST(S AS DECIMAL(3,1)) AS r", LanguageEnum::DUCKDB, {},
     "LITERAL-OUT-OF-RANGE"},
    {"string constant with a fraction cast to an integer on Trino",
     "SELECT CAST('1.5' AS INT) AS r", LanguageEnum::TRINO, {},
     "CAST-FRACTION-TO-INTEGER-NOT-SUPPORTED-DIALECT"},
    {"string constants cast to numbers that hold them",
     "SELECT CAST(' -2147483648 ' AS INT) AS v1, CAST('1.5' AS INT) AS v2, "
     "CAST('-.5' AS SMALLINT) AS v3, CAST('99.94' AS DECIMAL(3,1)) AS v4, "
     "TRY_CAST('128' AS TINYINT) AS v5, CAST('1e3' AS INT) AS v6, "
     "CAST('-9223372036854775808' AS BIGINT) AS v7",
     LanguageEnum::DUCKDB,
     {{Value(-2147483648LL), Value(2), Value(-1), dec("99.9"), Value(), Value(1000),
       Value(std::numeric_limits<std::int64_t>::min())}},
     {}},
    // Integer constants are folded through the calls that hold them (a parenthesised
    // difference, a negation, ABS, POW, // and %): a result past the type failed when the
    // query ran.
    {"negation of the least BIGINT computed from constants", "SELECT -(-9223372036854775807 - 1) AS r", LanguageEnum::DUCKDB, {}, "CONSTANT-ARITHMETIC-OVERFLOW"},
    {"absolute value of the least BIGINT", "SELECT ABS(-9223372036854775807 - 1) AS r", LanguageEnum::DUCKDB, {}, "CONSTANT-ARITHMETIC-OVERFLOW"},
    {"power of integer constants past BIGINT", "SELECT POWER(2, 63) AS r", LanguageEnum::DUCKDB, {}, "CONSTANT-ARITHMETIC-OVERFLOW"},
    {"power operator of integer constants past BIGINT", "SELECT 3 ^ 40 AS r", LanguageEnum::DUCKDB, {}, "CONSTANT-ARITHMETIC-OVERFLOW"},
    {"integer division of the least BIGINT by -1", "SELECT (-9223372036854775807 - 1) // -1 AS r", LanguageEnum::DUCKDB, {}, "CONSTANT-ARITHMETIC-OVERFLOW"},
    {"remainder of the least BIGINT by -1", "SELECT (-9223372036854775807 - 1) % -1 AS r", LanguageEnum::DUCKDB, {}, "CONSTANT-ARITHMETIC-OVERFLOW"},
    {"sum over a parenthesised constant sum", "SELECT (9223372036854775806 + 1) + 1 AS r", LanguageEnum::DUCKDB, {}, "CONSTANT-ARITHMETIC-OVERFLOW"},
    {"negation of the least INT cast", "SELECT -CAST(-2147483648 AS INT) AS r", LanguageEnum::DUCKDB, {}, "CONSTANT-ARITHMETIC-OVERFLOW"},
    // The cast written x::T folds as CAST(x AS T) does.
    {"absolute value of the least TINYINT cast with ::", "SELECT ABS(-128::TINYINT) AS r", LanguageEnum::DUCKDB, {}, "CONSTANT-ARITHMETIC-OVERFLOW"},
    {"negation of the least SMALLINT cast with ::", "SELECT -((-32768)::SMALLINT) AS r", LanguageEnum::DUCKDB, {}, "CONSTANT-ARITHMETIC-OVERFLOW"},
    {"constants cast with :: folded within their type",
     "SELECT ABS(-127::TINYINT) AS a, -(-32767::SMALLINT) AS n", LanguageEnum::DUCKDB,
     {{Value(127), Value(32767)}}, {}},
    {"integer constants folded at the edge of BIGINT",
     "SELECT POW(2, 62) AS p, POW(-2, 63) AS q, POW(-1, 1000000000001) AS m, "
     "-(-9223372036854775807) AS n, ABS(-9223372036854775807) AS a, "
     "((((1 + 2) * 3) - 4) // 5) % 3 AS f, (-9223372036854775807 - 1) // 1 AS d",
     LanguageEnum::DUCKDB,
     {{Value(4611686018427387904LL), Value(std::numeric_limits<std::int64_t>::min()), Value(-1),
       Value(9223372036854775807LL), Value(9223372036854775807LL), Value(1),
       Value(std::numeric_limits<std::int64_t>::min())}},
     {}},
    // The folding of a call looks at a few features only: ABS and POW over a longer chain of
    // constants were refused as out of bounds ("ABS(1) overflows BIGINT").
    {"absolute value and power over a long chain of constants",
     "SELECT ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(-3)))))))))))))))))))) AS a, POW(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(ABS(2)))))))))))))))))))), 3) AS p",
     LanguageEnum::DUCKDB,
     {{Value(3), Value(8)}},
     {}},
    // Integer arithmetic typed BIGINT over operands the database reads narrower (an INT or
    // SMALLINT column, a literal or a named constant within 32 bits) is computed in BIGINT:
    // the database computed it in INTEGER and failed for values BIGINT holds.
    {"integer arithmetic past INT computed in BIGINT",
     "WITH K := 2147483647, X := INPUT(INT), Y := INPUT(SMALLINT) "
     "SELECT 2147483647 + 1 AS a, 65536 * 65536 AS b, -2147483647 - 2 AS c, K + 1 AS d, "
     "X + 1 AS e1, X * 2 AS f, Y - 2147483647 AS g, 3 * X AS h, -K - K AS i "
     "FOR (X, Y) := BIND_VALUES(ARRAY(ROW(CAST(2147483647 AS INT), CAST(-32768 AS SMALLINT))))",
     LanguageEnum::DUCKDB,
     {{Value(2147483648LL), Value(4294967296LL), Value(-2147483649LL), Value(2147483648LL),
       Value(2147483648LL), Value(4294967294LL), Value(-2147516415LL), Value(6442450941LL),
       Value(-4294967294LL)}},
     {}},
    // A BIGINT operand the database computes narrower, a function written without a cast over
    // an INT and an integer literal (COALESCE, IF, CASE, MOD, ABS, NULLIF), is widened as an
    // INT column is: the sum or product was computed in INTEGER and failed.
    {"integer arithmetic over functions of INT operands computed in BIGINT",
     "WITH A := INPUT(INT), M := INPUT(INT) "
     "SELECT COALESCE(A, 1) + 1 AS r1, IF(M > 0, M, 1) * 65536 AS r2, "
     "CAST(5 AS INT) % 3 + 2147483647 AS r3, 2147483647 + CASE WHEN A > 0 THEN A ELSE 2 END AS r4, "
     "ABS(M - 1) * -65536 AS r5, NULLIF(A, 0) - -1 AS r6, COALESCE(A, 1) + M AS r7 "
     "FOR (A, M) := BIND_VALUES(ARRAY(ROW(CAST(2147483647 AS INT), CAST(40000 AS INT))))",
     LanguageEnum::DUCKDB,
     {{Value(2147483648LL), Value(2621440000LL), Value(2147483649LL), Value(4294967294LL),
       Value(-2621374464LL), Value(2147483648LL), Value(2147523647LL)}},
     {}},
    // GREATEST and LEAST are typed by their operands too, and a feature naming such a feature
    // or a constant is its column.
    {"integer arithmetic over GREATEST, LEAST and a feature naming a COALESCE computed in BIGINT",
     "WITH A := INPUT(INT), C := COALESCE(A, 1), D := C, K := 5, G := K "
     "SELECT GREATEST(A, 1) + 1 AS r1, LEAST(A, 2147483647) * 2 AS r2, D + 1 AS r3, "
     "G * 2147483647 AS r4 FOR A := BIND_VALUES(ARRAY(CAST(2147483647 AS INT)))",
     LanguageEnum::DUCKDB,
     {{Value(2147483648LL), Value(4294967294LL), Value(2147483648LL), Value(10737418235LL)}},
     {}},
    // GREATEST and LEAST are written without a cast too, and ARRAY_AGG collects its operand
    // in the type the database gives it: the array of GREATEST(A, 1) of an INT A was an
    // INTEGER[] there, typed ARRAY<BIGINT> here, and its element doubled in INTEGER.
    {"integer arithmetic over GREATEST and LEAST of INT operands computed in BIGINT",
     "WITH A := INPUT(INT) SELECT GREATEST(A, 1) + 2147483647 AS r1, "
     "LEAST(A, 1) - 2147483647 AS r2, 65536 * GREATEST(A, 0, -1) AS r3 "
     "FOR A := BIND_VALUES(ARRAY(CAST(2147483647 AS INT)))",
     LanguageEnum::DUCKDB,
     {{Value(4294967294LL), Value(-2147483646LL), Value(140737488289792LL)}},
     {}},
    {"elements of arrays collected from INT operands computed in BIGINT",
     "WITH A := INPUT(INT), X := ARRAY_AGG(GREATEST(A, 1)), Y := ARRAY_AGG(COALESCE(A, 1)), "
     "Z := ARRAY_AGG(IF(A > 0, A, 1)) SELECT X[1] * 2 AS r1, Y[1] + 2147483647 AS r2, "
     "Z[1] * 2 AS r3 FOR A := BIND_VALUES(ARRAY(CAST(2147483647 AS INT)))",
     LanguageEnum::DUCKDB,
     {{Value(4294967294LL), Value(4294967294LL), Value(4294967294LL)}},
     {}},
    // A product of integers is exact past 2^53 (DuckDB's product multiplies in DOUBLE), a
    // zero among huge values gives 0, and a group without values gives NULL.
    {"product of integers keeps every digit",
     "WITH G := INPUT(BIGINT), K := INPUT(BIGINT), P := PRODUCT(K) GROUP BY G, "
     "F := PRODUCT(K) FILTER (WHERE K > 1) GROUP BY G SELECT G, P, F "
     "FOR (G, K) := BIND_VALUES(ARRAY(ROW(1, 9007199254740993), ROW(1, 1), ROW(2, 3037000499), "
     "ROW(2, -3037000499), ROW(3, CAST(NULL AS BIGINT)), ROW(4, 2305843009213693952), "
     "ROW(4, 0), ROW(4, 2))) ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(1LL), Value(9007199254740993LL), Value(9007199254740993LL)},
      {Value(2LL), Value(-9223372030926249001LL), Value(3037000499LL)},
      {Value(3LL), Value(), Value()},
      {Value(4LL), Value(0LL), Value(4611686018427387904LL)}},
     {}},
    // The same over a window, whole, framed, filtered and within a condition.
    {"product of integers over a window keeps every digit",
     "WITH G := INPUT(BIGINT), K := INPUT(BIGINT), P := PRODUCT(K) OVER (PARTITION BY G), "
     "R := PRODUCT(K) OVER (PARTITION BY G ORDER BY K ROWS BETWEEN UNBOUNDED PRECEDING AND "
     "CURRENT ROW), F := PRODUCT(K) FILTER (WHERE K > 1) OVER (PARTITION BY G), "
     "W := PRODUCT(K) WITHIN (WHERE K > 1) OVER (PARTITION BY G) SELECT G, K, P, R, F, W "
     "FOR (G, K) := BIND_VALUES(ARRAY(ROW(1, 9007199254740993), ROW(1, 1), ROW(2, 3037000499), "
     "ROW(2, -3037000499), ROW(3, CAST(NULL AS BIGINT)), ROW(4, 2305843009213693952), "
     "ROW(4, 0), ROW(4, 2))) ORDER BY G, K",
     LanguageEnum::DUCKDB,
     {{Value(1LL), Value(1LL), Value(9007199254740993LL), Value(1LL), Value(9007199254740993LL),
       Value()},
      {Value(1LL), Value(9007199254740993LL), Value(9007199254740993LL),
       Value(9007199254740993LL), Value(9007199254740993LL), Value(9007199254740993LL)},
      {Value(2LL), Value(-3037000499LL), Value(-9223372030926249001LL), Value(-3037000499LL),
       Value(3037000499LL), Value()},
      {Value(2LL), Value(3037000499LL), Value(-9223372030926249001LL),
       Value(-9223372030926249001LL), Value(3037000499LL), Value(3037000499LL)},
      {Value(3LL), Value(), Value(), Value(), Value(), Value()},
      {Value(4LL), Value(0LL), Value(0LL), Value(0LL), Value(4611686018427387904LL), Value()},
      {Value(4LL), Value(2LL), Value(0LL), Value(0LL), Value(4611686018427387904LL),
       Value(4611686018427387904LL)},
      {Value(4LL), Value(2305843009213693952LL), Value(0LL), Value(0LL),
       Value(4611686018427387904LL), Value(4611686018427387904LL)}},
     {}},
    // The least BIGINT is a product of its own, grouped and over a window: its magnitude,
    // which orders the values, is taken past BIGINT, where abs overflowed.
    {"product of the least integer",
     "WITH G := INPUT(BIGINT), K := INPUT(BIGINT), P := PRODUCT(K) GROUP BY G SELECT G, P "
     "FOR (G, K) := BIND_VALUES(ARRAY(ROW(1, -9223372036854775807 - 1), ROW(1, 1), ROW(2, 3))) "
     "ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(1LL), Value(std::numeric_limits<std::int64_t>::min())}, {Value(2LL), Value(3LL)}},
     {}},
    {"product of the least integer over a window",
     "WITH G := INPUT(BIGINT), K := INPUT(BIGINT), P := PRODUCT(K) OVER (PARTITION BY G) "
     "SELECT G, K, P FOR (G, K) := BIND_VALUES(ARRAY(ROW(1, -9223372036854775807 - 1), "
     "ROW(2, 3))) ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(1LL), Value(std::numeric_limits<std::int64_t>::min()),
       Value(std::numeric_limits<std::int64_t>::min())},
      {Value(2LL), Value(3LL), Value(3LL)}},
     {}},
    // A typed division whose operands, scaled to whole numbers, could pass 38 digits has no
    // exact form: it was divided as DOUBLE and came out wrong in its last digits.
    {"typed division of wide decimals",
     "WITH D := INPUT(DECIMAL(38,10)), F := INPUT(DECIMAL(38,10)) SELECT D // F AS q "
     "FOR (D, F) := BIND_VALUES(ARRAY(ROW(CAST('1234567890123456789.0123456789' AS "
     "DECIMAL(38,10)), CAST('3.0000000001' AS DECIMAL(38,10)))))",
     LanguageEnum::DUCKDB, {}, "DIVIDE-TYPE-DECIMAL-TOO-WIDE"},
    // A DECIMAL(38, s) dividend, as a SUM is typed, rounds through half the divisor: scaled
    // by an extra digit it passed 38 digits, and such divisions were refused or failed.
    {"typed division of a 38-digit decimal by integers",
     "WITH D := INPUT(DECIMAL(38,2)) SELECT D // 3 AS q, D // -7 AS r, D // 2 AS h, "
     "TRY_DIVIDE_TYPE(D, 0) AS t, D // 9223372036854775807 AS u FOR D := BIND_VALUES(ARRAY("
     "CAST('999999999999999999999999999999999999.99' AS DECIMAL(38,2)), "
     "CAST('-999999999999999999999999999999999999.99' AS DECIMAL(38,2)), "
     "CAST('0.05' AS DECIMAL(38,2)), CAST('-0.05' AS DECIMAL(38,2)), CAST(NULL AS DECIMAL(38,2))))",
     LanguageEnum::DUCKDB,
     {{dec("333333333333333333333333333333333333.33"),
       dec("-142857142857142857142857142857142857.14"),
       dec("500000000000000000000000000000000000.00"), Value(), dec("108420217248550443.41")},
      {dec("-333333333333333333333333333333333333.33"),
       dec("142857142857142857142857142857142857.14"),
       dec("-500000000000000000000000000000000000.00"), Value(), dec("-108420217248550443.41")},
      {dec("0.02"), dec("-0.01"), dec("0.03"), Value(), dec("0.00")},
      {dec("-0.02"), dec("0.01"), dec("-0.03"), Value(), dec("0.00")},
      {Value(), Value(), Value(), Value(), Value()}},
     {}},
    {"typed division of 38-digit decimals by decimals and integers",
     "WITH D := INPUT(DECIMAL(38,10)), A := INPUT(DECIMAL(38,2)), V := INPUT(DECIMAL(10,2)), "
     "Z := INPUT(DECIMAL(38,0)) SELECT TRY_DIVIDE_TYPE(D, 3) AS t, A // V AS w, "
     "TRY_DIVIDE_TYPE(A, V - 0.03) AS g, Z // -2 AS h FOR (D, A, V, Z) := BIND_VALUES(ARRAY("
     "ROW(CAST('2.0000000001' AS DECIMAL(38,10)), "
     "CAST('12345678901234567890123456789012.34' AS DECIMAL(38,2)), CAST(0.07 AS DECIMAL(10,2)), "
     "CAST('99999999999999999999999999999999999999' AS DECIMAL(38,0))), "
     "ROW(CAST('-1234567890123456789012345678.5' AS DECIMAL(38,10)), CAST(-1 AS DECIMAL(38,2)), "
     "CAST(-0.08 AS DECIMAL(10,2)), CAST(-5 AS DECIMAL(38,0))), "
     "ROW(CAST(1 AS DECIMAL(38,10)), CAST(1 AS DECIMAL(38,2)), CAST(0.03 AS DECIMAL(10,2)), "
     "CAST(0 AS DECIMAL(38,0)))))",
     LanguageEnum::DUCKDB,
     {{dec("0.6666666667"), dec("176366841446208112716049382700176.29"),
       dec("308641972530864197253086419725308.50"),
       dec("-50000000000000000000000000000000000000")},
      {dec("-411522630041152263004115226.1666666667"), dec("12.50"), dec("9.09"), dec("3")},
      {dec("0.3333333333"), dec("33.33"), Value(), dec("0")}},
     {}},
    {"typed division of grouped decimal sums",
     "WITH X := INPUT(DECIMAL(10,2)), G := INPUT(BIGINT), "
     "S := SUM(CAST(X AS DECIMAL(10,2))) GROUP BY G, N := COUNT(X) GROUP BY G "
     "SELECT G, S // 3 AS q, TRY_DIVIDE_TYPE(S, N - 2) AS t FOR (G, X) := BIND_VALUES(ARRAY("
     "ROW(1, 1.00), ROW(1, 0.01), ROW(2, -0.05), ROW(2, 99999999.99), ROW(2, 0.01))) ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value(1), dec("0.34"), Value()}, {Value(2), dec("33333333.32"), dec("99999999.95")}},
     {}},
    {"typed division of an integer by a decimal of many places",
     "SELECT 7 // CAST(1.5 AS DECIMAL(30,20)) AS q", LanguageEnum::DUCKDB, {},
     "DIVIDE-TYPE-DECIMAL-TOO-WIDE"},
    // An integer power of constants past 2^53 is written as its exact value: the database
    // computed it as a DOUBLE and rounded it (POW(3, 39) came out ...256, not ...267).
    {"integer power of constants past double precision",
     "WITH K := 22 SELECT POW(3, 39) AS a, -3 ^ 39 AS b, POWER(7, K) AS c, POW(3, 39) + 1 AS d, "
     "POW(2, 10) AS f",
     LanguageEnum::DUCKDB,
     {{Value(4052555153018976267LL), Value(-4052555153018976267LL),
       Value(3909821048582988049LL), Value(4052555153018976268LL), Value(1024)}},
     {}},
    // A DECIMAL product whose scales sum past 38 has no type and no exact form.
    {"decimal product of scales past 38",
     "WITH A := INPUT(DECIMAL(30,20)) SELECT A * A AS r "
     "FOR A := BIND_VALUES(ARRAY(CAST(3.75 AS DECIMAL(30,20))))",
     LanguageEnum::DUCKDB, {}, "DECIMAL-PRODUCT-SCALE-TOO-LARGE"},
    // At 38 digits after the point the product keeps no digit before it: refused where an
    // operand has such digits (1.5 * 1.5 failed when the query ran), kept where none has.
    {"decimal product of scales of 38 over operands with whole digits",
     "WITH A := INPUT(DECIMAL(20,19)) SELECT A * A AS r "
     "FOR A := BIND_VALUES(ARRAY(CAST(1.5 AS DECIMAL(20,19))))",
     LanguageEnum::DUCKDB, {}, "DECIMAL-PRODUCT-SCALE-TOO-LARGE"},
    {"decimal product of scales of 38 below one",
     "WITH A := INPUT(DECIMAL(19,19)) SELECT A * A AS r "
     "FOR A := BIND_VALUES(ARRAY(CAST(0.5 AS DECIMAL(19,19))))",
     LanguageEnum::DUCKDB, {{dec("0.25")}}, {}},
    // The typed division of DECIMAL constants keeps the dividend's type: a quotient that
    // cannot hold it (1.5 // 0.1 is 15.0, past DECIMAL(2, 1)) failed when the query ran.
    {"typed division of decimal constants that overflows", "SELECT 1.5 // 0.1 AS r",
     LanguageEnum::DUCKDB, {}, "CONSTANT-ARITHMETIC-OVERFLOW"},
    {"try typed division of named decimal constants that overflows",
     "WITH X := 9.9, Y := -0.99 SELECT TRY_DIVIDE_TYPE(X, Y) AS r", LanguageEnum::DUCKDB, {},
     "CONSTANT-ARITHMETIC-OVERFLOW"},
    {"typed division of decimal constants that fits",
     "SELECT 1.5 // 0.4 AS r, -9.9 // 1.0 AS s, 10.0 // 3 AS t, TRY_DIVIDE_TYPE(1.5, 0.0) AS u",
     LanguageEnum::DUCKDB,
     {{dec("3.8"), dec("-9.9"), dec("3.3"), Value()}},
     {}},
    // The typed division names its dividend's type in the SQL: an untyped NULL has none.
    {"typed division of an untyped null",
     "SELECT DIVIDE_TYPE(NULL, 2) AS r",
     LanguageEnum::DUCKDB,
     {},
     "DIVIDE-TYPE-NOT-NUMERIC"},
    // So must its divisor: DuckDB cannot divide a number by a DATE, and the refusal names
    // the divisor's type. An untyped NULL divisor divides to NULL.
    {"typed division by a date", "SELECT 1.5 // DATE '2024-02-29' AS r", LanguageEnum::DUCKDB,
     {}, "DIVIDE-TYPE-NOT-NUMERIC"},
    {"try typed division by a text", "SELECT TRY_DIVIDE_TYPE(7, 'x') AS r", LanguageEnum::DUCKDB,
     {}, "DIVIDE-TYPE-NOT-NUMERIC"},
    {"typed division by an untyped null", "SELECT 7 // NULL AS r", LanguageEnum::DUCKDB,
     {{Value()}}, {}},
    {"typed division of a typed null",
     "SELECT DIVIDE_TYPE(NULL::BIGINT, 2) AS r",
     LanguageEnum::DUCKDB,
     {{Value()}},
     {}},
    // Two integers divide as integers, truncating toward zero: through DOUBLE a BIGINT past
    // 2^53 lost its last digits (9007199254740993 // 1 gave ...992). A floating divisor still
    // divides as DOUBLE; the TRY_ form gives NULL for a zero divisor.
    {"typed division of large integers",
     "WITH K := INPUT(BIGINT), Z := INPUT(BIGINT), D := K // Z, T := TRY_DIVIDE_TYPE(K, Z), "
     "F := K // 2E0 SELECT K, D, T, F FOR (K, Z) := BIND_VALUES(ARRAY(ROW(9007199254740993, 1), "
     "ROW(9000000000000000000, 7), ROW(-9, 4), ROW(7, NULL(BIGINT)))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(-9), Value(-2), Value(-2), Value(-4)},
      {Value(7), Value(), Value(), Value(3)},
      {Value(9007199254740993), Value(9007199254740993), Value(9007199254740993),
       Value(4503599627370496)},
      {Value(9000000000000000000), Value(1285714285714285714), Value(1285714285714285714),
       Value(4500000000000000000)}},
     {}},
    {"try typed division of integers by zero",
     "WITH K := INPUT(BIGINT), Z := INPUT(BIGINT), T := TRY_DIVIDE_TYPE(K, Z) SELECT K, T "
     "FOR (K, Z) := BIND_VALUES(ARRAY(ROW(9007199254740993, 0), ROW(9007199254740993, -1))) "
     "ORDER BY T",
     LanguageEnum::DUCKDB,
     {{Value(9007199254740993), Value(-9007199254740993)}, {Value(9007199254740993), Value()}},
     {}},
    // A DECIMAL operand divides exactly: a DECIMAL quotient is rounded half away from zero to
    // the dividend's scale, an integer one truncated toward zero, as the integers divide.
    // Through DOUBLE 12345678901234567.89 // 1.00 gave ...567.68 and 9007199254740993 //
    // 1.00 gave ...992. The rows are the exact quotients rounded and truncated by hand.
    {"typed division of decimals",
     "WITH A := INPUT(DECIMAL(19,2)), B := INPUT(DECIMAL(3,2)), I := INPUT(BIGINT), D := A // B, "
     "Q := A // I, F := I // B, T := TRY_DIVIDE_TYPE(A, B) SELECT A, D, Q, F, T "
     "FOR (A, B, I) := BIND_VALUES(ARRAY(ROW(12345678901234567.89, 1.00, 7), "
     "ROW(-12345678901234567.89, 3.00, -7), ROW(-0.25, 2.00, 2), ROW(0.25, -2.00, -2), "
     "ROW(10.00, 2.50, -4), ROW(1.01, 1.00, 9007199254740993))) ORDER BY A",
     LanguageEnum::DUCKDB,
     {{dec("-12345678901234567.89"), dec("-4115226300411522.63"), dec("1763668414462081.13"),
       Value(-2), dec("-4115226300411522.63")},
      {dec("-0.25"), dec("-0.13"), dec("-0.13"), Value(1), dec("-0.13")},
      {dec("0.25"), dec("-0.13"), dec("-0.13"), Value(1), dec("-0.13")},
      {dec("1.01"), dec("1.01"), dec("0.00"), Value(9007199254740993), dec("1.01")},
      {dec("10.00"), dec("4.00"), dec("-2.50"), Value(-1), dec("4.00")},
      {dec("12345678901234567.89"), dec("12345678901234567.89"), dec("1763668414462081.13"),
       Value(7), dec("12345678901234567.89")}},
     {}},
    {"try typed division of decimals by zero",
     "WITH A := INPUT(DECIMAL(3,2)), B := INPUT(DECIMAL(2,2)), T := TRY_DIVIDE_TYPE(A, B), "
     "U := TRY_DIVIDE_TYPE(7, B) SELECT B, T, U FOR (A, B) := BIND_VALUES(ARRAY(ROW(1.00, 0.00), "
     "ROW(-1.00, 0.30))) ORDER BY B",
     LanguageEnum::DUCKDB,
     {{dec("0.00"), Value(), Value()}, {dec("0.30"), dec("-3.33"), Value(23)}},
     {}},
    // A source column read without its bound key selected: the source's rows are still
    // those of its bindings (the grouped aggregate beside its key among them).
#define STATUS_SOURCE                                                                      \
  "WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO ID, status VARCHAR " \
  "FROM SQL(SELECT 1 AS id, 'F' AS status UNION ALL SELECT 2, 'O' UNION ALL SELECT 3, "    \
  "'F')), ST := S[status]"
    {"source column without its bound key",
     STATUS_SOURCE " SELECT ST FOR ID := BIND_VALUES(ARRAY(1, 3, 3)) ORDER BY ST",
     LanguageEnum::DUCKDB,
     {{Value("F")}, {Value("F")}, {Value("F")}},
     {}},
    {"grouped count over a source column",
     STATUS_SOURCE ", N := COUNT(*) GROUP BY ST SELECT ST, N FOR ID := BIND_VALUES(ARRAY(1, 2, "
     "3, 3)) ORDER BY ST",
     LanguageEnum::DUCKDB,
     {{Value("F"), Value(3)}, {Value("O"), Value(1)}},
     {}},
    {"grouped count over a formula of a source column",
     STATUS_SOURCE ", G := LOWER(ST), N := COUNT(*) GROUP BY G SELECT G, N FOR ID := "
     "BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY G",
     LanguageEnum::DUCKDB,
     {{Value("f"), Value(2)}, {Value("o"), Value(1)}},
     {}},
    {"grouped sum over a lookup into a source",
     "WITH PID := INPUT(BIGINT), P := INLINE_COLUMNS(id BIGINT BIND TO PID, cat VARCHAR FROM "
     "CSV(id,cat\n10,hw\n11,mech)), CAT := P[cat], L_PROD := INPUT(BIGINT), L_Q := "
     "INPUT(BIGINT), L_CAT := RELATED(CAT VIA L_PROD), Q := SUM(L_Q) GROUP BY L_CAT SELECT "
     "L_CAT, Q FOR (L_PROD, L_Q) := BIND_VALUES(ARRAY(ROW(10, 1), ROW(11, 2), ROW(10, 4), "
     "ROW(12, 8))) ORDER BY L_CAT",
     LanguageEnum::DUCKDB,
     {{Value("hw"), Value(5)}, {Value("mech"), Value(2)}, {Value(), Value(8)}},
     {}},
#undef STATUS_SOURCE
    // A TRANSFORM whose inner query computes a formula over an aggregate: the aggregate is
    // grouped by the outer keys like a bare one.
    {"transform of a formula over an aggregate per bound row",
     "WITH Z := 100, K := INPUT(BIGINT), ARR := ARRAY[ROW(1 AS a), ROW(K AS a)], "
     "T := TRANSFORM(ARR USING (SELECT SUM(a) + Z AS s) WITH (IMPORT = ARRAY[FEATURE 'Z'])) "
     "SELECT K, T FOR K := BIND_VALUES(ARRAY(5, 6)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(5), Value::list({Value::dict({{"s", Value(106)}})})},
      {Value(6), Value::list({Value::dict({{"s", Value(107)}})})}},
     {}},
    {"transform of a formula over an aggregate with a key and an import",
     "WITH Z := 100, K := INPUT(BIGINT), G := K % 2, ARR := ARRAY[ROW(G AS a), ROW(G * 10 AS "
     "a)], T := TRANSFORM(ARR USING (SELECT SUM(a) + Z AS s) WITH (KEY = G, IMPORT = "
     "ARRAY[FEATURE 'Z'])) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"s", Value(111)}})})},
      {Value(2), Value::list({Value::dict({{"s", Value(100)}})})},
      {Value(3), Value::list({Value::dict({{"s", Value(111)}})})}},
     {}},
    // An imported feature that is a value of the outer rows (it reads an input) is that row's
    // value inside the inner query, beside each element and each total, also where the array
    // holds a group's elements or the value reads an input the array does not: its definition
    // was copied in with the outer binding of its input and refused.
    {"transform importing a value of each row",
     "WITH K := INPUT(BIGINT), J := INPUT(BIGINT), Z := J * 10, ARR := ARRAY[ROW(K AS a), ROW(2 "
     "AS a)], T := TRANSFORM(ARR USING (SELECT a + Z AS s) WITH (IMPORT = ARRAY[FEATURE 'Z'])) "
     "SELECT K, J, T FOR (K, J) := BIND_VALUES(ARRAY(ROW(1, 5), ROW(1, 6), ROW(3, 7))) ORDER BY "
     "K, J",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(5),
       Value::list({Value::dict({{"s", Value(51)}}), Value::dict({{"s", Value(52)}})})},
      {Value(1), Value(6),
       Value::list({Value::dict({{"s", Value(61)}}), Value::dict({{"s", Value(62)}})})},
      {Value(3), Value(7),
       Value::list({Value::dict({{"s", Value(73)}}), Value::dict({{"s", Value(72)}})})}},
     {}},
    {"transform of a group's array importing a value of each row",
     "WITH K := INPUT(BIGINT), G := K % 2, LA := ARRAY_AGG(ROW(K AS a)) GROUP BY G, Z := K * 100, "
     "T := TRANSFORM(LA USING (SELECT a + Z AS s ORDER BY s) WITH (IMPORT = ARRAY[FEATURE "
     "'Z'])) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"s", Value(101)}}), Value::dict({{"s", Value(103)}})})},
      {Value(2), Value::list({Value::dict({{"s", Value(202)}})})},
      {Value(3), Value::list({Value::dict({{"s", Value(301)}}), Value::dict({{"s", Value(303)}})})}},
     {}},
    // An imported value of the outer rows that nothing but the IMPORT reads: its input is
    // bound and read from its table as for a selected feature, each bound row keeping its
    // own value (twice 2 gives two rows), where the input reached the SQL unbound
    // (INPUT-NOT-REWRITTEN); left unbound it is refused as any unbound input is.
    {"transform importing a value of each row that only the import reads",
     "WITH X := INPUT(BIGINT), B := X + 1, T := ARRAY(ROW(1 AS c), ROW(5 AS c)), "
     "U := TRANSFORM(T USING (SELECT B + c AS d) WITH (IMPORT = ARRAY(FEATURE 'b'))) SELECT U "
     "FOR X := BIND_VALUES(ARRAY(2, 1, 2)) ORDER BY U",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"d", Value(3)}}), Value::dict({{"d", Value(7)}})})},
      {Value::list({Value::dict({{"d", Value(4)}}), Value::dict({{"d", Value(8)}})})},
      {Value::list({Value::dict({{"d", Value(4)}}), Value::dict({{"d", Value(8)}})})}},
     {}},
    // An imported value computed by a stage of its own (a lookup, a walk) that only the
    // import reads: the stage is laid out and computed as for a selected feature. The lookup
    // was compiled with the array's stage (RELATED-COMPLEX-EXPRESSION_1 naming A) and the
    // walk was never prepared (RECURSE-NOT-SUPPORTED-DIALECT on DuckDB).
    {"transform importing a lookup that only the import reads",
     "WITH K := INPUT(BIGINT), N := K * 100, K2 := K + 1, L := RELATED(N VIA K2), "
     "A := ZIP(ARRAY[K, K * 10] AS v), T := TRANSFORM(A USING (SELECT SUM(v) + L AS s) WITH "
     "(IMPORT = ARRAY[FEATURE 'L'])) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"s", Value(211)}})})},
      {Value(2), Value::list({Value::dict({{"s", Value(322)}})})}},
     {}},
    {"transform importing a value of a walk that only the import reads",
     "WITH K := INPUT(BIGINT), S := ROW(K AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n "
     "MAX_LEVEL 2), L := CARDINALITY(R), A := ZIP(ARRAY[K, K * 10] AS v), T := TRANSFORM(A "
     "USING (SELECT SUM(v) + L AS s) WITH (IMPORT = ARRAY[FEATURE 'L'])) SELECT K, T FOR K := "
     "BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"s", Value(14)}})})},
      {Value(2), Value::list({Value::dict({{"s", Value(25)}})})}},
     {}},
    {"transform importing a value of each row whose input is unbound",
     "WITH x := INPUT(BIGINT), b := x + 1, T := ARRAY(ROW(1 AS c)) SELECT T.TRANSFORM(SELECT b "
     "AS d) WITH (IMPORT = ARRAY(FEATURE 'B')) AS u",
     LanguageEnum::DUCKDB,
     {},
     "NOT-VALID-FOR-EVALUATION"},
    // An imported MACRO is copied into the body with what it reads and called there, per
    // element and in an aggregate, beside a key of the outer rows: its formal input made it
    // look like a value of the outer rows, so that it reached the body as a value and its
    // call was refused with FUNCTION-REGISTRY-NAME-NOT-FOUND.
    {"transform calling an imported macro",
     "WITH K := INPUT(BIGINT), X := INPUT(BIGINT), B := X * 10, M := MACRO(B USING X), "
     "T := ARRAY[ROW(K AS c), ROW(K + 1 AS c)] SELECT K, T.TRANSFORM(SELECT M(c) + 1 AS d) "
     "WITH (IMPORT = ARRAY(FEATURE 'm')) AS u, T.TRANSFORM(SELECT SUM(M(c)) AS s) WITH "
     "(IMPORT = ARRAY(FEATURE 'M')) AS v FOR K := BIND_VALUES(ARRAY(1, 5)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"d", Value(11)}}), Value::dict({{"d", Value(21)}})}),
       Value::list({Value::dict({{"s", Value(30)}})})},
      {Value(5), Value::list({Value::dict({{"d", Value(51)}}), Value::dict({{"d", Value(61)}})}),
       Value::list({Value::dict({{"s", Value(110)}})})}},
     {}},
    // An imported MACRO whose formal is the input the FOR clause binds is called on the field
    // in place of that input: the outer binding of the input came into the body with the
    // formal and bound it beside the rows, and the request was refused with BINDING-RECURSION.
    // The rows are those of a hand-written list_transform([x, x + 1], v -> {'s': v * 10}).
    {"transform calling an imported macro over the bound input",
     "WITH X := INPUT(BIGINT), M := MACRO(X * 10 USING X), A := ARRAY[ROW(X AS v), ROW(X + 1 AS "
     "v)] SELECT X, TRANSFORM(A USING (SELECT M(v) AS s) WITH (IMPORT = ARRAY[FEATURE 'M'])) AS r "
     "FOR X := BIND_VALUES(ARRAY(1, 2)) ORDER BY X",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"s", Value(10)}}), Value::dict({{"s", Value(20)}})})},
      {Value(2), Value::list({Value::dict({{"s", Value(20)}}), Value::dict({{"s", Value(30)}})})}},
     {}},
    // A body reads the formal of an imported MACRO as the outer value when it imports that
    // value too, and a MACRO of the formula of an imported value of the outer rows is called on
    // a field beside that value. Without the import of X the body's X is the macro's unbound
    // formal, and a VARIANT of the imported Y replacing X is refused (the request errors'
    // tests). The rows are those of a hand-written list_transform([x], v -> {'s': v * 10 + x})
    // and list_transform([1, 2], v -> {'s': v * 10 + x * 10}).
    {"transform reading an imported macro's formal imported as well",
     "WITH X := INPUT(BIGINT), M := MACRO(X * 10 USING X), A := ARRAY[ROW(X AS v)] SELECT X, "
     "TRANSFORM(A USING (SELECT M(v) + X AS s) WITH (IMPORT = ARRAY[FEATURE 'M', FEATURE 'X'])) "
     "AS r FOR X := BIND_VALUES(ARRAY(1, 2)) ORDER BY X",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"s", Value(11)}})})},
      {Value(2), Value::list({Value::dict({{"s", Value(22)}})})}},
     {}},
    {"transform calling a macro of an imported value's formula beside that value",
     "WITH X := INPUT(BIGINT), Y := X * 10, M := MACRO(X * 10 USING X), A := ARRAY[ROW(1 AS v), "
     "ROW(2 AS v)] SELECT X, TRANSFORM(A USING (SELECT M(v) + Y AS s) WITH (IMPORT = "
     "ARRAY[FEATURE 'M', FEATURE 'Y'])) AS r FOR X := BIND_VALUES(ARRAY(1, 2)) ORDER BY X",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"s", Value(20)}}), Value::dict({{"s", Value(30)}})})},
      {Value(2), Value::list({Value::dict({{"s", Value(30)}}), Value::dict({{"s", Value(40)}})})}},
     {}},
    // An imported MACRO that reads an imported value of the outer rows beside its formal reads
    // that row's value: the rows of a hand-written list_transform([1, 2], v -> {'s': v + x *
    // 10}).
    {"transform calling an imported macro that reads an imported value of each row",
     "WITH X := INPUT(BIGINT), P := INPUT(BIGINT), Y := X * 10, M := MACRO(P + Y USING P), "
     "A := ARRAY[ROW(1 AS v), ROW(2 AS v)] SELECT X, TRANSFORM(A USING (SELECT M(v) AS s) WITH "
     "(IMPORT = ARRAY[FEATURE 'M', FEATURE 'Y'])) AS r FOR X := BIND_VALUES(ARRAY(1, 2)) ORDER "
     "BY X",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"s", Value(11)}}), Value::dict({{"s", Value(12)}})})},
      {Value(2), Value::list({Value::dict({{"s", Value(21)}}), Value::dict({{"s", Value(22)}})})}},
     {}},
    // An imported MACRO over the formula of an imported value of the outer rows that the body
    // does not call leaves the body's reads of that value as they are: the rows of a
    // hand-written list_transform([1], v -> {'s': x * 10 + v}). A call of it, directly or
    // through what it reads, is refused (the value would stand for its formula).
    {"transform importing an uncalled macro over an imported value of each row",
     "WITH X := INPUT(BIGINT), Y := X * 10, M := MACRO(Y USING X), A := ARRAY[ROW(1 AS v)] "
     "SELECT X, TRANSFORM(A USING (SELECT Y + v AS s) WITH (IMPORT = ARRAY[FEATURE 'M', "
     "FEATURE 'Y'])) AS r FOR X := BIND_VALUES(ARRAY(1, 2)) ORDER BY X",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"s", Value(11)}})})},
      {Value(2), Value::list({Value::dict({{"s", Value(21)}})})}},
     {}},
    {"transform calling a macro over a formula of an imported value of each row",
     "WITH X := INPUT(BIGINT), Y := X * 10, Z := Y + 1, M := MACRO(Z USING X), "
     "A := ARRAY[ROW(1 AS v)] SELECT X, TRANSFORM(A USING (SELECT M(v) AS s) WITH (IMPORT = "
     "ARRAY[FEATURE 'M', FEATURE 'Y'])) AS r FOR X := BIND_VALUES(ARRAY(1, 2)) ORDER BY X",
     LanguageEnum::DUCKDB,
     {},
     "TRANSFORM-MACRO-OVER-ROW-VALUE"},
    // An import that reads an input which is also the formal of a macro that another import
    // calls (V reads Y, G := M(7, 5) with Y a formal of M) needs that input bound, as it does
    // without the call: the formal was taken for one the macro's calls replace, and the request
    // failed with the internal INPUT-NOT-REWRITTEN. Bound, the rows are those of a hand-written
    // list_transform([1, 2], a -> {'s': a + 7 * 10 + 5, 'w': a * (5 * 2 + 3)}) beside 1 * 10 + 5.
    {"transform importing a macro call beside a reader of its formal, unbound",
     "WITH X := INPUT(BIGINT), Y := INPUT(BIGINT), M := MACRO(X * 10 + Y USING X, Y), "
     "G := M(7, 5), V := VARIANT(X * 2 + Y REPLACING X WITH 5), ARR := ARRAY[ROW(1 AS a), "
     "ROW(2 AS a)], T := TRANSFORM(ARR USING (SELECT a + G AS s, a * V AS w) WITH (IMPORT = "
     "ARRAY[FEATURE 'G', FEATURE 'V'])) SELECT T, M(1, 5) AS c",
     LanguageEnum::DUCKDB,
     {},
     "NOT-VALID-FOR-EVALUATION"},
    {"transform importing a macro call beside a reader of its formal, bound",
     "WITH X := INPUT(BIGINT), Y := INPUT(BIGINT), M := MACRO(X * 10 + Y USING X, Y), "
     "G := M(7, 5), V := VARIANT(X * 2 + Y REPLACING X WITH 5), ARR := ARRAY[ROW(1 AS a), "
     "ROW(2 AS a)], T := TRANSFORM(ARR USING (SELECT a + G AS s, a * V AS w) WITH (IMPORT = "
     "ARRAY[FEATURE 'G', FEATURE 'V'])) SELECT T, M(1, 5) AS c FOR Y := BIND_VALUES(ARRAY(3))",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"s", Value(76)}, {"w", Value(13)}}),
                    Value::dict({{"s", Value(77)}, {"w", Value(26)}})}),
       Value(15)}},
     {}},
    // A TRANSFORM body's fields of one type stay apart when a MACRO call or a VARIANT puts one
    // in place of an input: they were taken for one computation, and every such field read the
    // first (M(v, w) with v = 1, w = 2 gave 11, not 12).
    {"transform body fields of one type in macro calls and variants",
     "WITH X := INPUT(BIGINT), Y := INPUT(BIGINT), M := MACRO(X * 10 + Y USING X, Y), "
     "T := ARRAY[ROW(1 AS v, 2 AS w, 3 AS z)] SELECT T.TRANSFORM(SELECT M(v, w) AS a, "
     "M(w, v) AS b, M(z, 4) AS c) WITH (IMPORT = ARRAY(FEATURE 'M')) AS u, "
     "T.TRANSFORM(WITH p := INPUT(BIGINT), q := p * 10 SELECT VARIANT(q REPLACING p WITH w) AS d, "
     "VARIANT(q REPLACING p WITH z) AS s) AS r",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"a", Value(12)}, {"b", Value(21)}, {"c", Value(34)}})}),
       Value::list({Value::dict({{"d", Value(20)}, {"s", Value(30)}})})}},
     {}},
    // A total over an array without elements is one row for all the outer rows: an import
    // of the outer rows it reads is refused (an empty array got [] for [{n: 20}]), one it
    // leaves unread is not.
    {"transform total over no elements beside an unread row import",
     "WITH K := INPUT(BIGINT), Z := K * 10, ARR := IF(K = 2, CAST(ARRAY[] AS ARRAY(ROW(a "
     "BIGINT))), ARRAY[ROW(K AS a)]), T := TRANSFORM(ARR USING (SELECT COUNT(*) AS n) WITH "
     "(IMPORT = ARRAY[FEATURE 'Z'])) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"n", Value(1)}})})},
      {Value(2), Value::list({Value::dict({{"n", Value(0)}})})}},
     {}},
    {"transform of a formula over an aggregate beside another aggregate",
     "WITH K := INPUT(BIGINT), ARR := ARRAY[ROW(1 AS a), ROW(K AS a)], "
     "T := ARR.TRANSFORM(SELECT SUM(a) * 2 AS s, MAX(a) AS m) "
     "SELECT K, T FOR K := BIND_VALUES(ARRAY(5, 6)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(5), Value::list({Value::dict({{"s", Value(12)}, {"m", Value(5)}})})},
      {Value(6), Value::list({Value::dict({{"s", Value(14)}, {"m", Value(6)}})})}},
     {}},
    // An amount computed per row moves each row by its own number of units on both roads.
    {"date add by a computed amount",
     "WITH K := INPUT(BIGINT), D := CAST(DATE_ADD(DATE '2024-01-31', 'month', K) AS VARCHAR), "
     "T := CAST(DATE_ADD(TIMESTAMP '2024-01-31 10:00:00', 'hour', K * 2) AS VARCHAR) "
     "SELECT K, D, T FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("2024-02-29"), Value("2024-01-31 12:00:00")},
      {Value(2), Value("2024-03-31"), Value("2024-01-31 14:00:00")}},
     {}},
    // The scalar extraction of an object or an array is NULL, at the root too, and a string
    // at the root loses its quotes; DataFusion wrote json_as_text, which gives the JSON text,
    // and the document itself at the root. The DataFusion texts go to the parser check.
    {"scalar extraction of objects, arrays and a root string",
     "SELECT JSON_EXTRACT_SCALAR(JSON '{\"a\": 1}', '$') AS r, "
     "JSON_EXTRACT_SCALAR(JSON '\"s\"', '$') AS s, "
     "JSON_EXTRACT_SCALAR(JSON '{\"a\": [1, {\"b\": 2}]}', '$.a') AS a, "
     "JSON_EXTRACT_SCALAR(JSON '{\"a\": [1, {\"b\": 2}]}', '$.a[1]') AS o, "
     "JSON_EXTRACT_SCALAR(JSON '{\"a\": [1, {\"b\": 2}]}', '$.a[0]') AS n",
     LanguageEnum::DUCKDB,
     {{Value(), Value("s"), Value(), Value(), Value("1")}},
     {}},
    {"datafusion scalar extraction of objects, arrays and a root string",
     "SELECT JSON_EXTRACT_SCALAR(JSON '{\"a\": 1}', '$') AS r, "
     "JSON_EXTRACT_SCALAR(JSON '{\"a\": [1, {\"b\": 2}]}', '$.a[1]') AS o, "
     "JSON_EXTRACT_SCALAR(JSON '{\"a\": [1]}', '$.a[*]') AS w",
     LanguageEnum::DATAFUSION,
     {},
     {}},
    {"datafusion date add by a computed amount",
     "WITH K := INPUT(BIGINT), D := DATE_ADD(DATE '2024-01-31', 'month', K) SELECT K, D "
     "FOR K := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DATAFUSION,
     {},
     {}},
    // BigQuery's own forms: Monday weeks (ISOWEEK), a sequence of time stamps over numbered
    // steps, DATE_ADD that keeps a DATE, TRANSLATE, and MAKE_INTERVAL's sub-second parts as
    // INTERVAL n UNIT; the texts go to the parser check. What BigQuery cannot write is
    // refused with a code naming the function on both roads.
    {"bigquery calendar, sequence, translate and interval forms",
     "SELECT FIRST_DAY_OF(TIMESTAMP '2024-03-13 10:00:00', 'week') AS f, "
     "LAST_DAY_OF(DATE '2024-03-13', 'week') AS l, "
     "DATE_SEQUENCE(TIMESTAMP '2024-01-01 00:00:00', INTERVAL '1 day', 3) AS s, "
     "DATE_ADD(DATE '2024-03-15', 'hour', 3) AS d, TRANSLATE('12345', '123', 'ABC') AS t, "
     "TO_ISO8601(MAKE_INTERVAL(ROW(1 AS years, 0 AS months, 0 AS weeks, 2 AS days, 3 AS hours, "
     "0 AS minutes, 0 AS seconds, 5 AS milliseconds, 0 AS microseconds))) AS i",
     LanguageEnum::BIGQUERY,
     {},
     {}},
    // A ZIP over an array of rows beside a scalar array and a scalar: each row field reads
    // the position of its own array.
    {"bigquery zip of an array of rows, an array and a scalar",
     "SELECT ZIP(ARRAY[ROW(1 AS a, 2 AS b)], ARRAY[3] AS c, 5 AS d) AS z",
     LanguageEnum::BIGQUERY,
     {},
     {}},
    // A source's SQL reaches every engine as the user wrote it, on both roads: the tree road
    // read it back in the target dialect and refused a DuckDB-only type the template road
    // passes on.
    {"bigquery source sql passed on as written",
     "WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO ID, n BIGINT FROM "
     "SQL(SELECT 2 AS id, 1::HUGEINT AS n)), N := S[n] SELECT ID, N FOR ID := BIND_VALUE(2)",
     LanguageEnum::BIGQUERY,
     {},
     {}},
    {"trino source sql passed on as written",
     "WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO ID, n BIGINT FROM "
     "SQL(SELECT 2 AS id, 1::HUGEINT AS n)), N := S[n] SELECT ID, N FOR ID := BIND_VALUE(2)",
     LanguageEnum::TRINO,
     {},
     {}},
    {"datafusion source sql passed on as written",
     "WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO ID, n BIGINT FROM "
     "SQL(SELECT 2 AS id, 1::HUGEINT AS n)), N := S[n] SELECT ID, N FOR ID := BIND_VALUE(2)",
     LanguageEnum::DATAFUSION,
     {},
     {}},
    {"bigquery index unique refused on both roads",
     "SELECT INDEX_UNIQUE(ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS v)] BY k) AS i",
     LanguageEnum::BIGQUERY,
     {},
     "INDEX-UNIQUE-NOT-SUPPORTED-DIALECT"},
    // ARRAY_MERGE over arrays of rows is written in each dialect's own unnesting on both
    // roads (the template road takes the tree road's bodies there).
    {"bigquery array merge via",
     "SELECT ARRAY_MERGE(ARRAY[ROW(1 AS num, 'A' AS letter), ROW(2 AS num, 'B' AS letter)], "
     "ARRAY[ROW(1 AS num, TRUE AS odd)] VIA num) AS m",
     LanguageEnum::BIGQUERY,
     {},
     {}},
    {"trino array merge via",
     "SELECT ARRAY_MERGE(ARRAY[ROW(1 AS num, 'A' AS letter)], ARRAY[ROW(1 AS num, TRUE AS odd)] "
     "VIA num) AS m",
     LanguageEnum::TRINO,
     {},
     {}},
    {"datafusion array merge on",
     "SELECT ARRAY_MERGE(ARRAY[ROW(1 AS a), ROW(2 AS a)], ARRAY[ROW(10 AS b)] ON TRUE) AS m",
     LanguageEnum::DATAFUSION,
     {},
     {}},
    // Faults where constructs meet: each compiles to SQL DuckDB accepts with the right
    // rows, or ends in the coded error that names the fault.
    {"radix of a bound input is cast to the database's integer",
     "WITH K := INPUT(BIGINT) SELECT TO_BASE(255, K) AS r FOR K := BIND_VALUES(ARRAY(2, 16)) "
     "ORDER BY r",
     LanguageEnum::DUCKDB,
     {{Value("11111111")}, {Value("FF")}},
     {}},
    {"radix literal beyond 32 bits",
     "SELECT TO_BASE(255, 4294967296) AS r",
     LanguageEnum::DUCKDB,
     {},
     "TO-BASE-INVALID-BASE"},
    {"aggregate beside a constant",
     "WITH K := INPUT(BIGINT), X := 5, S := SUM(K) SELECT S + S + S AS t, X FOR K := "
     "BIND_VALUES(ARRAY[1, 2])",
     LanguageEnum::DUCKDB,
     {{Value(9), Value(5)}},
     {}},
    {"variant replacing a number by a text under a sign operator",
     "WITH A := 1, B := -A, V := VARIANT(B REPLACING A WITH 'abc') SELECT V",
     LanguageEnum::DUCKDB,
     {},
     "UNARY-EXPR-NOT-NUMERIC"},
    {"quantified like over a nested array of patterns",
     "SELECT 'hello' LIKE ALL ('%e%', ARRAY[ARRAY['%z']]) AS r",
     LanguageEnum::DUCKDB,
     {},
     "LIKE-PATTERN-NOT-VARCHAR"},
    {"quantified like over a number among the patterns",
     "SELECT 'hello' NOT ILIKE ANY ('%E%', 2147483647) AS r",
     LanguageEnum::DUCKDB,
     {},
     "LIKE-PATTERN-NOT-VARCHAR"},
    {"quantified like over a null pattern",
     "SELECT 'hello' LIKE ANY ('%e%', NULL) AS r",
     LanguageEnum::DUCKDB,
     {{Value(true)}},
     {}},
    {"constant beside cross bindings one of which nothing selects",
     "WITH A := INPUT(BIGINT), B := INPUT(VARCHAR), C := INPUT(BIGINT), K := 7, M := K * 2 "
     "SELECT 'abc' AS s, M, B, C FOR CROSS (A, B) := BIND_VALUES(ARRAY(ROW(1, 'x'), ROW(2, "
     "'y'))), C := BIND_VALUES(ARRAY(5, 6)) ORDER BY A, C",
     LanguageEnum::DUCKDB,
     {{Value("abc"), Value(14), Value("x"), Value(5)},
      {Value("abc"), Value(14), Value("x"), Value(6)},
      {Value("abc"), Value(14), Value("y"), Value(5)},
      {Value("abc"), Value(14), Value("y"), Value(6)}},
     {}},
    {"zipped transform grouped by a long difference",
     "SELECT ZIP(ARRAY[1, 1] AS g, ARRAY[2, 1] AS ord, ARRAY['b', 'a'] AS s).TRANSFORM(SELECT "
     "STRING_AGG(s, '|' ORDER BY ord) GROUP BY g - g - g - g - g - g - g - g - g - g)"
     ".UNWRAP_ONE() AS r",
     LanguageEnum::DUCKDB,
     {{Value("a|b")}},
     {}},
    {"nested rows bound from a lookup computed over them",
     "WITH C := INPUT(BIGINT), O_C := INPUT(BIGINT), O_A := INPUT(BIGINT), O_B := "
     "INPUT(BIGINT), SA := SUM(O_A) GROUP BY O_C, SB := SUM(O_A) FILTER (WHERE O_B > 100) "
     "GROUP BY O_C, TA := RELATED(SA VIA C), TB := RELATED(SB VIA C) SELECT C, TA FOR C := "
     "BIND_VALUES(ARRAY(1, 2)), NESTED (O_C, O_A, O_B) := BIND_VALUES(ARRAY(ROW(1, TB, 50), "
     "ROW(1, 7, 150), ROW(2, 3, 200)))",
     LanguageEnum::DUCKDB,
     {},
     "RELATED-TYPE-DEPENDS-ON-ITSELF"},
    {"accumulation records without a deletion time",
     "SELECT ACCUMULATION_AT_TIME(ARRAY[ROW(10 AS id, TIMESTAMP '2022-05-05' AS time_create, "
     "TIMESTAMP '2022-05-05' AS time_update)], TIMESTAMP '2022-05-06')[id] AS r",
     LanguageEnum::DUCKDB,
     {},
     "SCD-TYPE-EXPECTED"},
    {"history records without an update time",
     "SELECT SCD_AT_TIME(ARRAY[ROW(TIMESTAMP '2022-01-01' AS time_create, 'A' AS value)], "
     "TIMESTAMP '2022-03-01')[value] AS r",
     LanguageEnum::DUCKDB,
     {},
     "SCD-TYPE-EXPECTED"},
    // Operator chains over constants: each sub-expression is inlined into the formula that
    // reads it (a nested value is a column of one stage), never a stage of its own carried
    // to the end; the values are those of the written precedence.
    {"constant operator chain",
     "SELECT 2 + 3 * 4 - 7 % 4 - 1 AS x, (1 + 2) * (3 + 4) AS y",
     LanguageEnum::DUCKDB,
     {{Value(10), Value(21)}},
     {}},
    {"constant chain beside a named constant",
     "WITH A := 5 SELECT A + 1 + 2 + 3 AS x, 1E0 + 2E0 * 3E0 AS y",
     LanguageEnum::DUCKDB,
     {{Value(11), Value(7.0)}},
     {}},
    {"constant chains inside functions",
     "SELECT TRY_DIVIDE(1E0, 2E0 + 2E0 + 4E0) AS d, COALESCE(NULL, COALESCE(NULL, 1 + 2)) AS c, "
     "CASE WHEN 1 + 1 = 2 THEN CASE WHEN 2 + 2 = 5 THEN 0 ELSE 3 + 4 END END AS w",
     LanguageEnum::DUCKDB,
     {{Value(0.125), Value(3), Value(7)}},
     {}},
    {"constant array read by a chain",
     "SELECT ARRAY_LENGTH(ARRAY[1, 2, 3]) + 1 + 1 AS n",
     LanguageEnum::DUCKDB,
     {{Value(5)}},
     {}},
    {"constant chain over bound rows",
     "WITH K := INPUT(BIGINT) SELECT K, 1 + 2 + 3 AS c FOR K := BIND_VALUES(ARRAY(1, 2)) "
     "ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(6)}, {Value(2), Value(6)}},
     {}},
    {"quantified like over a computed null pattern",
     "SELECT 'hello' LIKE ANY ('%e%', CASE WHEN TRUE THEN NULL END) AS r",
     LanguageEnum::DUCKDB,
     {},
     "LIKE-PATTERN-NOT-VARCHAR"},
    {"history records whose update time is a text",
     "SELECT SCD_AT_TIME(ARRAY[ROW('a' AS time_update, 'A' AS value)], TIMESTAMP "
     "'2021-01-01')[value] AS r",
     LanguageEnum::DUCKDB,
     {},
     "SCD-TYPE-EXPECTED"},
    // The level limit is written into the SQL as a number, never as the text it was given.
    {"recursion limit given as a text",
     "WITH S := ROW(1 AS id, 0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n WHILE PREV[n] < 3 "
     "MAX_LEVEL '1) OR (1 = 1') SELECT R",
     LanguageEnum::DUCKDB,
     {},
     "RECURSE-INVALID-MAX-LEVEL"},
    // A number is cut toward zero and written as that integer (levels 0 to 2 for 2.5, where
    // R.level < 2.5 would add a third); a text reads as the integer it holds.
    {"recursion limit given as a decimal",
     "WITH S := ROW(0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL 2.5) "
     "SELECT ARRAY_LENGTH(R) AS c",
     LanguageEnum::DUCKDB,
     {{Value(3)}},
     {}},
    {"recursion limit given as a double",
     "WITH S := ROW(0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL 1.9e0) "
     "SELECT ARRAY_LENGTH(R) AS c",
     LanguageEnum::DUCKDB,
     {{Value(2)}},
     {}},
    {"recursion limit given as a text of an integer",
     "WITH S := ROW(0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL '3') "
     "SELECT ARRAY_LENGTH(R) AS c",
     LanguageEnum::DUCKDB,
     {{Value(4)}},
     {}},
    // A limit that is no number known while compiling: TRUE was taken for 1 and written as
    // R.level < TRUE.
    {"recursion limit given as a boolean",
     "WITH S := ROW(0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL TRUE) SELECT R",
     LanguageEnum::DUCKDB,
     {},
     "RECURSE-INVALID-MAX-LEVEL"},
    {"recursion limit given as null",
     "WITH S := ROW(0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL NULL) SELECT R",
     LanguageEnum::DUCKDB,
     {},
     "RECURSE-INVALID-MAX-LEVEL"},
    {"recursion limit cut to zero",
     "WITH S := ROW(0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL 0.5) SELECT R",
     LanguageEnum::DUCKDB,
     {},
     "RECURSE-INVALID-MAX-LEVEL"},
    {"recursion limit given as a feature",
     "WITH K := 2, S := ROW(0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL K) "
     "SELECT R",
     LanguageEnum::DUCKDB,
     {},
     "RECURSE-INVALID-MAX-LEVEL"},
    {"recursion limit given as a formula",
     "WITH S := ROW(0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL 1 + 1) SELECT R",
     LanguageEnum::DUCKDB,
     {},
     "RECURSE-INVALID-MAX-LEVEL"},
    {"recursion limit given as a constant",
     "CONST M := 2 WITH S := ROW(0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL M) "
     "SELECT R",
     LanguageEnum::DUCKDB,
     {},
     "CONST-USED-AS-FEATURE"},
    {"recursion limit injected from a constant",
     "CONST M := 2 WITH S := ROW(0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n "
     "MAX_LEVEL @eval_as_literal(M)) SELECT ARRAY_LENGTH(R) AS c",
     LanguageEnum::DUCKDB,
     {{Value(3)}},
     {}},
    // A chain of concatenations over constants, inlined into one expression: each operand is
    // written once, so the SQL grows with the chain.
    {"concatenation chain of 24 constants",
     "SELECT 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' || 'ab' AS s",
     LanguageEnum::DUCKDB,
     {{Value("abababababababababababababababababababababababab")}},
     {}},
    // A macro whose body reads the feature that calls it: the formula is written once, with
    // the name where the cycle closes, and the cycle is refused (it used to recurse until
    // the stack overflowed).
    {"macro called from the feature its body reads",
     "WITH A := 1, B := F(A) * 3, F := MACRO(B USING A) SELECT B",
     LanguageEnum::DUCKDB,
     {},
     "FEATURE-SELF-REFERENCE"},
    // SAMPLE_VALUE's proportions need not be literals: an expression or a bound input is
    // summed in SQL (the key 'k' draws u = 0.55: 3u is past 1, 102u is below 100).
    {"sample value with computed proportions",
     "SELECT SAMPLE_VALUE('k', ARRAY['a', 'b'], ARRAY[- - 1E0, 2E0]) AS r",
     LanguageEnum::DUCKDB,
     {{Value("b")}},
     {}},
    {"sample value with a bound proportion",
     "WITH W := INPUT(DOUBLE) SELECT W, SAMPLE_VALUE('k', ARRAY['a', 'b'], ARRAY[W, 2E0]) AS r "
     "FOR W := BIND_VALUES(ARRAY(1E0, 100E0)) ORDER BY W",
     LanguageEnum::DUCKDB,
     {{Value(1.0), Value("b")}, {Value(100.0), Value("a")}},
     {}},
    // An interval of months and days has no Trino type: it is added to a DATE or
    // TIMESTAMP in two steps (months first, as here in DuckDB), and refused as a value.
    {"a date plus an interval of months and days adds the months first",
     "SELECT CAST(DATE '2024-01-31' + INTERVAL '1 month 2 days' AS VARCHAR) AS a, "
     "CAST(TIMESTAMP '2024-03-31 00:00:00' - INTERVAL '1 month 2 days' AS VARCHAR) AS b",
     LanguageEnum::DUCKDB,
     {{Value("2024-03-02 00:00:00"), Value("2024-02-27 00:00:00")}},
     {}},
    // DuckDB refuses a clock of 60 or more minutes or seconds ("0:90:0.0"), reads a larger
    // count of seconds wrongly ("0:0:3600.0" is 36 seconds) and an exponent ("1e-06") as
    // whole seconds: such intervals are written with unit words, written or bound, and
    // through a constant. The rows are DuckDB's own texts of INTERVAL 90 MINUTE and the rest.
    {"intervals whose clock form DuckDB does not read back",
     "SELECT CAST(INTERVAL '90 minutes' AS VARCHAR) AS a, CAST(INTERVAL '3600 seconds' AS "
     "VARCHAR) AS b, CAST(INTERVAL '1 month 90 minutes' AS VARCHAR) AS m, CAST(INTERVAL "
     "'1 microseconds' AS VARCHAR) AS c, CAST(INTERVAL '-1 microseconds' AS VARCHAR) AS f, "
     "CAST(TIMESTAMP '2024-01-01 00:00:00' - INTERVAL '1 microseconds' AS VARCHAR) AS d",
     LanguageEnum::DUCKDB,
     {{Value("1 hour 30 minutes"), Value("1 hour"), Value("1 month 1 hour 30 minutes"),
       Value("1 microsecond"), Value("-1 microsecond"), Value("2023-12-31 23:59:59.999999")}},
     {}},
    {"bound intervals whose clock form DuckDB does not read back",
     "WITH K := INPUT(INTERVAL) SELECT CAST(K AS VARCHAR) AS s FOR K := "
     "BIND_VALUES(ARRAY(INTERVAL '90 minutes', INTERVAL '3600 seconds', INTERVAL "
     "'1 microseconds')) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value("1 microsecond")}, {Value("1 hour")}, {Value("1 hour 30 minutes")}},
     {}},
    {"a constant interval of more than a minute of seconds",
     "CONST C := INTERVAL '3600 seconds'; SELECT CAST(@eval_as_literal(C) AS VARCHAR) AS s",
     LanguageEnum::DUCKDB,
     {{Value("1 hour")}},
     {}},
    // An interval inside a constant array comes back from DuckDB as a duration: it was
    // written as the duration's text and refused (INTERVAL-PAYLOAD-INVALID).
    {"a constant array of intervals",
     "CONST C := ARRAY[INTERVAL '1 day', INTERVAL '90 minutes']; "
     "SELECT CAST(@eval_as_literal(C)[1] AS VARCHAR) AS a, CAST(@eval_as_literal(C)[2] AS "
     "VARCHAR) AS b",
     LanguageEnum::DUCKDB,
     {{Value("1 day"), Value("1 hour 30 minutes")}},
     {}},
    // A constant row was written back as ROW(1) and its fields read as field_1.
    {"a constant row keeps its field names, also inside an array",
     "CONST C := ROW(1 AS i, ARRAY[ROW(2 AS \"n m\")] AS a); "
     "SELECT @eval_as_literal(C)[i] AS x, @eval_as_literal(C)[a][1][\"n m\"] AS y",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2)}},
     {}},
    // A JSON literal holding a quote inside a JSON string had the quote doubled once more in
    // the SQL, on both roads, so that O'Brien read O''Brien; a constant of such JSON too.
    {"JSON literals holding quotes, written, bound and constant",
     "CONST J := ARRAY[JSON '{\"n\": \"x''y\"}']; WITH K := INPUT(JSON) "
     "SELECT JSON_EXTRACT_SCALAR(K, '$.n') AS a, JSON_EXTRACT_SCALAR(JSON '{\"n\": "
     "\"O''Brien\"}', '$.n') AS b, JSON_EXTRACT_SCALAR(@eval_as_literal(J)[1], '$.n') AS c "
     "FOR K := BIND_VALUES(ARRAY(JSON '{\"n\": \"it''s\"}')) ",
     LanguageEnum::DUCKDB,
     {{Value("it's"), Value("O'Brien"), Value("x'y")}},
     {}},
    // A text with a quote inside a constant array or row lost one quote of each pair: the
    // array ['x''''y'] (the text x''y) was written back as ['x''y'] (the text x'y).
    {"constant arrays and rows of texts holding quotes",
     "CONST A := ARRAY['x''''y', 'a''b'], R := ROW('x''''y' AS s); WITH K := INPUT(VARCHAR) "
     "SELECT K, ARRAY_CONTAINS(@eval_as_literal(A), K) AS hit, @eval_as_literal(R)[s] = K AS "
     "same FOR K := BIND_VALUES(ARRAY('x''''y', 'x''y', 'a''b')) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value("a'b"), Value(true), Value(false)},
      {Value("x''y"), Value(true), Value(true)},
      {Value("x'y"), Value(false), Value(false)}},
     {}},
    // DuckDB hands an interval back as a duration whose months are 30 days each: a constant
    // of months or years was written back in days, so that it landed on other dates.
    {"constant intervals of months and years keep their months",
     "CONST H := INTERVAL '2 years 1 day', M := INTERVAL '1 month 90 minutes', "
     "N := INTERVAL '1 month 1 second' * -1; "
     "SELECT CAST(DATE '2024-02-29' + @eval_as_literal(H) AS VARCHAR) AS a, "
     "CAST(TIMESTAMP '2024-01-31 00:00:00' + @eval_as_literal(M) AS VARCHAR) AS b, "
     "CAST(TIMESTAMP '2024-03-31 00:00:00' + @eval_as_literal(N) AS VARCHAR) AS c",
     LanguageEnum::DUCKDB,
     {{Value("2026-03-01 00:00:00"), Value("2024-02-29 01:30:00"),
       Value("2024-02-28 23:59:59")}},
     {}},
    // So do the intervals inside a constant array or row, at any depth; the other elements
    // and fields keep their values.
    {"intervals inside constant arrays and rows keep their months",
     "CONST C := ARRAY[INTERVAL '1 month'], R := ROW(INTERVAL '1 month 2 hours' AS i, 2 AS n), "
     "A := ARRAY[ROW(ARRAY[INTERVAL '-1 year -1 second 500 milliseconds', "
     "CAST(NULL AS INTERVAL)] AS gap, 'it''s' AS s)]; "
     "WITH X := @eval_as_literal(R), Y := @eval_as_literal(A)[1] "
     "SELECT CAST(DATE '2024-01-31' + @eval_as_literal(C)[1] AS VARCHAR) AS in_array, "
     "CAST(DATE '2024-01-31' + X[i] AS VARCHAR) AS in_row, X[n] AS n, "
     "CAST(TIMESTAMP '2024-02-29 00:00:00' + Y[gap][1] AS VARCHAR) AS deeper, "
     "Y[gap][2] IS NULL AS z, Y[s] AS s",
     LanguageEnum::DUCKDB,
     {{Value("2024-02-29 00:00:00"), Value("2024-02-29 02:00:00"), Value(2),
       Value("2023-02-27 23:59:59.5"), Value(true), Value("it's")}},
     {}},
    // A constant that evaluates to NULL, whole or as an element of an array or a row, was
    // written back as the word None (refused as a keyword, or as a literal of its type):
    // it is the NULL of its type, and of no type when the constant has none.
    {"constants that evaluate to NULL keep their type",
     "CONST CAP := CAST(NULL AS BIGINT), D := CAST(NULL AS DATE), B := CAST(NULL AS BOOLEAN), "
     "I := CAST(NULL AS INTERVAL), X := CAST(NULL AS DECIMAL(10,2)), N := NULL; "
     "SELECT TYPEOF(@eval_as_literal(CAP)) AS vt, COALESCE(@eval_as_literal(CAP), 7) AS vc, "
     "CAST(COALESCE(@eval_as_literal(D), DATE '2024-01-01') AS VARCHAR) AS vd, "
     "COALESCE(@eval_as_literal(B), TRUE) AS vb, @eval_as_literal(I) IS NULL AS vi, "
     "TYPEOF(@eval_as_literal(X)) AS vx, @eval_as_literal(N) IS NULL AS vn",
     LanguageEnum::DUCKDB,
     {{Value("BIGINT"), Value(7), Value("2024-01-01"), Value(true), Value(true),
       Value("DECIMAL(10,2)"), Value(true)}},
     {}},
    {"constant arrays and rows holding NULLs",
     "CONST A := ARRAY[3, CAST(NULL AS BIGINT)], S := ARRAY[ARRAY[1], CAST(NULL AS "
     "ARRAY<BIGINT>)], R := ROW(CAST(NULL AS DATE) AS d, 2.5E0 AS w), P := ARRAY[ROW(1 AS q), "
     "CAST(NULL AS ROW(q BIGINT))]; WITH K := INPUT(BIGINT) SELECT K, "
     "ARRAY_CONTAINS(@eval_as_literal(A), K) AS hit, @eval_as_literal(S)[2] IS NULL AS ns, "
     "@eval_as_literal(R)[d] IS NULL AS nd, @eval_as_literal(R)[w] * CAST(K AS DOUBLE) AS vw, "
     "@eval_as_literal(P)[2] IS NULL AS np FOR K := BIND_VALUES(ARRAY(3, 4)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(3), Value(true), Value(true), Value(true), Value(7.5), Value(true)},
      {Value(4), Value(false), Value(true), Value(true), Value(10.0), Value(true)}},
     {}},
    {"trino refuses an interval of months and days as a value",
     "SELECT INTERVAL '1 month 2 days' AS a", LanguageEnum::TRINO, {},
     "INTERVAL-MIXED-UNITS-NOT-SUPPORTED-DIALECT"},
    {"trino refuses an interval of months and days stored before it is added",
     "WITH I := INTERVAL '1 month 2 days' SELECT DATE '2024-01-31' + I AS a",
     LanguageEnum::TRINO, {}, "INTERVAL-MIXED-UNITS-NOT-SUPPORTED-DIALECT"},
    {"trino refuses an array of intervals of months and days",
     "SELECT ARRAY(INTERVAL '1 month 2 days') AS a", LanguageEnum::TRINO, {},
     "INTERVAL-MIXED-UNITS-NOT-SUPPORTED-DIALECT"},
    // These dialects have no bit-string type: a bit-string literal is refused, never
    // written as a cast to a type the dialect does not know.
    {"trino refuses a bit-string literal", "SELECT BITSTRING '101' AS b", LanguageEnum::TRINO,
     {}, "BITSTRING-NOT-SUPPORTED-DIALECT"},
    {"datafusion refuses a bit-string literal", "SELECT BITSTRING '101' AS b",
     LanguageEnum::DATAFUSION, {}, "BITSTRING-NOT-SUPPORTED-DIALECT"},
    {"bigquery refuses a bit-string literal", "SELECT BITSTRING '101' AS b",
     LanguageEnum::BIGQUERY, {}, "BITSTRING-NOT-SUPPORTED-DIALECT"},
    // Nor is the type written anywhere else: as a cast's target, a typed NULL, an element or
    // field type, or a column's type that a stage casts to.
    {"trino refuses a cast to bit strings", "SELECT CAST('101' AS BITSTRING) AS b",
     LanguageEnum::TRINO, {}, "BITSTRING-NOT-SUPPORTED-DIALECT"},
    {"trino refuses a bit-string column",
     "WITH K := INPUT(BIGINT), T := EXTERNAL_COLUMNS(id BIGINT BIND TO K, b BITSTRING FROM "
     "TABLE(t)), B := T[b] SELECT K, B FOR K := BIND_VALUES(ARRAY(1))",
     LanguageEnum::TRINO, {}, "BITSTRING-NOT-SUPPORTED-DIALECT"},
    {"datafusion refuses a cast to an array of bit strings",
     "SELECT TRY_CAST(ARRAY['1'] AS ARRAY<BITSTRING>) AS b", LanguageEnum::DATAFUSION, {},
     "BITSTRING-NOT-SUPPORTED-DIALECT"},
    {"datafusion refuses a cast to a row of a bit string",
     "SELECT CAST(ROW('1' AS a) AS ROW<a BITSTRING>) AS b", LanguageEnum::DATAFUSION, {},
     "BITSTRING-NOT-SUPPORTED-DIALECT"},
    {"bigquery refuses a typed NULL bit string", "SELECT NULL(BITSTRING) AS b",
     LanguageEnum::BIGQUERY, {}, "BITSTRING-NOT-SUPPORTED-DIALECT"},
    {"bigquery refuses a bit-string column",
     "WITH K := INPUT(BIGINT), T := EXTERNAL_COLUMNS(id BIGINT BIND TO K, b BITSTRING FROM "
     "TABLE(t)), B := T[b] SELECT K, B FOR K := BIND_VALUES(ARRAY(1))",
     LanguageEnum::BIGQUERY, {}, "BITSTRING-NOT-SUPPORTED-DIALECT"},
    // A carried field's name is written as an identifier, whatever it holds.
    {"carry names a field that holds a double quote",
     "SELECT CARRY(99 AS \"a\"\"b\" INTO ARRAY[ROW(1 AS a)])[1][\"a\"\"b\"] AS n",
     LanguageEnum::DUCKDB, {{Value(99)}}, {}},
    // BigQuery adds fields to every row by a query over the rows, on both roads (its text
    // goes to the parser check).
    {"bigquery carries a value into every row",
     "WITH RS := ARRAY[ROW(1 AS \"x#y\"), ROW(2 AS \"x#y\")] SELECT CARRY(7 AS \"select\" INTO "
     "RS) AS r",
     LanguageEnum::BIGQUERY, {}},
    // BigQuery's safe divisions are NULL for a zero divisor on both roads.
    {"bigquery divides safely",
     "SELECT TRY_DIVIDE(1E0, 0E0) AS a, TRY_DIVIDE_TYPE(7, 0) AS b, TRY_DIVIDE_TYPE(1.5, 0.0) AS c",
     LanguageEnum::BIGQUERY, {}},
    // BigQuery orders no rows nor arrays: ARRAY_SORT and ARRAY_REMOVE over them are refused on
    // both roads.
    {"bigquery refuses sorting rows", "SELECT ARRAY_SORT(ARRAY[ROW(2 AS a), ROW(1 AS a)]) AS s",
     LanguageEnum::BIGQUERY, {}, "ARRAY-SORT-NOT-SUPPORTED-DIALECT"},
    {"bigquery refuses sorting arrays", "SELECT ARRAY_SORT(ARRAY[ARRAY[2], ARRAY[1]]) AS s",
     LanguageEnum::BIGQUERY, {}, "ARRAY-SORT-NOT-SUPPORTED-DIALECT"},
    // ARRAY_REMOVE over rows is refused on both roads too.
    {"bigquery refuses removing a row from rows",
     "SELECT ARRAY_REMOVE(ZIP(ARRAY[3, 1, 3, 2] AS a), ROW(3 AS a)) AS r", LanguageEnum::BIGQUERY,
     {}, "ARRAY-REMOVE-NOT-SUPPORTED-DIALECT"},
    {"bigquery refuses removing an array from arrays",
     "SELECT ARRAY_REMOVE(ARRAY[ARRAY[1], ARRAY[2]], ARRAY[1]) AS r", LanguageEnum::BIGQUERY, {},
     "ARRAY-REMOVE-NOT-SUPPORTED-DIALECT"},
    // Nor does it make rows or arrays distinct: the set operations over them are refused on
    // both roads.
    {"bigquery refuses the union of rows",
     "SELECT ARRAY_UNION(ZIP(ARRAY[2, 1] AS a), ZIP(ARRAY[1, 3] AS a)) AS u",
     LanguageEnum::BIGQUERY, {}, "ARRAY-UNION-NOT-SUPPORTED-DIALECT"},
    {"bigquery refuses the difference of rows",
     "SELECT ARRAY_EXCEPT(ZIP(ARRAY[2, 1, 1] AS a), ZIP(ARRAY[2] AS a)) AS x",
     LanguageEnum::BIGQUERY, {}, "ARRAY-EXCEPT-NOT-SUPPORTED-DIALECT"},
    {"bigquery refuses the intersection of arrays",
     "SELECT ARRAY_INTERSECT(ARRAY[ARRAY[1]], ARRAY[ARRAY[1]]) AS i", LanguageEnum::BIGQUERY, {},
     "ARRAY-INTERSECT-NOT-SUPPORTED-DIALECT"},
    // Bindings of inputs that nothing reads still decide the rows: one row per bound value
    // (per pair of values for two bindings), also when the constants above them take
    // stages of their own after the keys stage, which carry no column for a binding.
    {"constant chain above the binding of an unread input",
     "WITH K0 := INPUT(BIGINT) SELECT ('101'::BITSTRING >> 1)::VARCHAR AS r FOR K0 := "
     "BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {{Value("010")}, {Value("010")}},
     {}},
    {"constants above two bindings of unread inputs",
     "WITH K0 := INPUT(BIGINT), K1 := INPUT(VARCHAR) SELECT UPPER(LOWER('Ab' || 'c')) AS r "
     "FOR CROSS K0 := BIND_VALUES(ARRAY(1, 2)), K1 := BIND_VALUES(ARRAY('x', 'y', 'z'))",
     LanguageEnum::DUCKDB,
     {{Value("ABC")}, {Value("ABC")}, {Value("ABC")}, {Value("ABC")}, {Value("ABC")},
      {Value("ABC")}},
     {}},
    {"constant beside the single bound value of an unread input",
     "WITH A := INPUT(BIGINT) SELECT 1 AS X FOR A := BIND_VALUE(7)",
     LanguageEnum::DUCKDB,
     {{Value(1)}},
     {}},
    // A variant that replaces the only input its base reads leaves that input unread; the
    // binding still gives one row per bound value.
    {"variant replacing the bound input its base reads",
     "WITH A := INPUT(BIGINT), C := 5, B := A + C, V := VARIANT(B REPLACING A WITH 10), "
     "W := VARIANT(B REPLACING A, C WITH 1, 2) SELECT V, W FOR A := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {{Value(15), Value(3)}, {Value(15), Value(3)}},
     {}},
    // V reads no A (its own pair replaced it), so replacing A in V changes nothing: the
    // inner pair wins below it.
    {"variant of a variant over a bound input",
     "WITH A := INPUT(BIGINT), B := A + 1, V := VARIANT(B REPLACING A WITH 10), "
     "W := VARIANT(V REPLACING A WITH 3) SELECT W FOR A := BIND_VALUE(1)",
     LanguageEnum::DUCKDB,
     {{Value(11)}},
     {}},
    // An unselected array of rows (or of arrays) stays a final node; one that reads an input
    // nothing selected reads is no column, and the binding still gives the rows.
    {"unselected row array over an unread input beside a row array",
     "WITH L := INPUT(BIGINT), A := ARRAY[ROW(L AS a)], B := ARRAY[ROW(1 AS a)] SELECT B "
     "FOR L := BIND_VALUES(ARRAY(2))",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"a", Value(1)}})})}},
     {}},
    {"unselected nested arrays over one of two bound inputs",
     "WITH L := INPUT(BIGINT), M := INPUT(BIGINT), A := ARRAY[ARRAY[L + M]], "
     "R := ARRAY[ROW(L AS a, M AS b)] SELECT L FOR CROSS L := BIND_VALUES(ARRAY(2, 3)), "
     "M := BIND_VALUES(ARRAY(5, 6)) ORDER BY L",
     LanguageEnum::DUCKDB,
     {{Value(2)}, {Value(2)}, {Value(3)}, {Value(3)}},
     {}},
    // An evaluated array is the array of its elements; an evaluated text keeps its quotes.
    {"eval const of arrays and of a text with quotes",
     "SELECT EVAL_CONST(ARRAY[1, 2] AS ARRAY<BIGINT>) AS F, EVAL_CONST(ARRAY[CONCAT('b', "
     "'''''', 'c'), 'x'] AS ARRAY<VARCHAR>) AS G, EVAL_CONST(CONCAT('b', '''''', 'c') AS "
     "VARCHAR) AS H",
     LanguageEnum::DUCKDB,
     {{Value::list({Value(1), Value(2)}), Value::list({Value("b''c"), Value("x")}),
       Value("b''c")}},
     {}},
    {"eval const of an empty array",
     "SELECT EVAL_CONST(CAST(ARRAY[] AS ARRAY<BIGINT>) AS ARRAY<BIGINT>) AS F",
     LanguageEnum::DUCKDB,
     {},
     "EVAL-CONST-TYPE-NOT-SUPPORTED"},
    // An empty array literal has no element type for a cast to name.
    {"rows zipped from an empty array literal",
     "SELECT ARRAY_ENUMERATE_FLATTEN(ZIP(ARRAY[] AS v)) AS r",
     LanguageEnum::DUCKDB,
     {},
     "TYPE-UNSPECIFIED-IN-SQL"},
    // DataFusion's templates write a row's type in Arrow's spelling, which cannot write the
    // element of an empty array literal either: `array<unspecified>` reached the SQL.
    {"extended row holding an empty array literal on datafusion",
     "WITH K := INPUT(BIGINT), N := COUNT(*), O := ROW(ARRAY() AS id, 7 AS customer_id), W := "
     "EXTEND(O WITH N AS total VIA customer_id BIND TO K) SELECT W[id] AS I FOR K := "
     "BIND_VALUES(ARRAY(7, 8))",
     LanguageEnum::DATAFUSION,
     {},
     "TYPE-UNSPECIFIED-IN-SQL"},
    // The inline data of a binding whose input nothing reads is still its table.
    {"inline csv binding of an unread input",
     "WITH K := INPUT(BIGINT) SELECT 1 AS X FOR K := BIND_COLUMNS(ID FROM CSV(id\n1\n2))",
     LanguageEnum::DUCKDB,
     {{Value(1)}, {Value(1)}},
     {}},
    {"inline csv without data rows binding an untyped unread input",
     "WITH K := INPUT SELECT E FOR K := BIND_COLUMNS(ID FROM CSV(id))",
     LanguageEnum::DUCKDB,
     {},
     "EXTERNAL-COLUMNS-INLINE-NO-DATA"},
    {"unary plus of an interval",
     "SELECT CAST(+ INTERVAL '1 DAY' AS VARCHAR) AS r, CAST(TIMESTAMP '2021-01-01' + + INTERVAL "
     "'1 DAY' AS VARCHAR) AS s, - + 2 AS t",
     LanguageEnum::DUCKDB,
     {{Value("1 day"), Value("2021-01-02 00:00:00"), Value(-2)}},
     {}},
    // The bound values are the elements of an array; one value (NULL among them) is none.
    {"bound values written as one text",
     "WITH S := INPUT(VARCHAR) SELECT S FOR S := BIND_VALUES(('a1b22'))",
     LanguageEnum::DUCKDB,
     {},
     "BIND-VALUES-ARRAY-REQUIRED"},
    {"bound values written as null",
     "WITH S := INPUT(VARCHAR) SELECT S FOR S := BIND_VALUES(NULL)",
     LanguageEnum::DUCKDB,
     {},
     "BIND-VALUES-ARRAY-REQUIRED"},
    {"inline json binding with fewer columns than inputs",
     "WITH K := INPUT(BIGINT), N := INPUT(VARCHAR) SELECT K, N FOR (K, N) := BIND_COLUMNS(k, "
     "FROM JSON([{\"k\": 1, \"n\": \"x\"}]))",
     LanguageEnum::DUCKDB,
     {},
     "BIND-COLUMNS-COUNT-MISMATCH"},
    // Concatenations over inputs, chained and variadic (joined in halves): a NULL piece in any
    // place makes the row NULL, and an empty piece changes nothing.
    {"concatenation of nullable inputs",
     "WITH ID := INPUT(BIGINT), A := INPUT(VARCHAR), B := INPUT(VARCHAR) "
     "SELECT ID, A || B || A AS chained, CONCAT(A, '-', B, '-', A) AS variadic "
     "FOR (ID, A, B) := BIND_COLUMNS(id, a, b FROM JSON([{\"id\": 1, \"a\": \"x\", \"b\": \"y\"}, "
     "{\"id\": 2, \"a\": \"x\"}, {\"id\": 3, \"b\": \"y\"}, {\"id\": 4, \"a\": \"\", \"b\": \"y\"}])) "
     "ORDER BY ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("xyx"), Value("x-y-x")},
      {Value(2), Value(), Value()},
      {Value(3), Value(), Value()},
      {Value(4), Value("y"), Value("-y-")}},
     {}},
    // Unselected named operator features are inlined into their readers: one read by two
    // features, and one beside a selected feature it feeds.
    {"an unselected operator feature read by two selected ones",
     "WITH A := 2, B := A * 3, C := B + 1, D := B - 1 SELECT C, D",
     LanguageEnum::DUCKDB, {{Value(7), Value(5)}}, {}},
    {"an unselected operator feature between selected ones",
     "WITH A := 2, B := A * 3, C := B + A SELECT A, C ORDER BY A",
     LanguageEnum::DUCKDB, {{Value(2), Value(8)}}, {}},
    // A bound row that reads the extension computed over the rows it binds: the definition
    // holds itself, and copying it would not end (the stack overflowed).
    {"bound row reading the extension over its own rows",
     "WITH CUSTOMERS := ENTITY(), CUSTOMER_ID := INPUT(BIGINT # CUSTOMERS), "
     "PAY := INPUT(ROW(cust BIGINT, amount BIGINT)), O := ROW(CUSTOMER_ID AS cid), "
     "W := EXTEND(O WITH SUM(PAY[amount]) AS paid ON PAY[cust] = CUSTOMER_ID) SELECT 10 "
     "FOR CUSTOMER_ID := BIND_VALUE(1), NESTED PAY := BIND_VALUES(ARRAY(ROW(1 AS cust, W AS "
     "amount)))",
     LanguageEnum::DUCKDB,
     {},
     "FEATURE-SELF-REFERENCE"},
    // A bound row holding a chain too deep for the SQL reader: the source text is kept as
    // written, and it stands in FROM in its brackets (they were missing).
    {"cross binding of a row holding a deep chain beside a constant",
     "WITH A := INPUT(BIGINT), B := INPUT(VARCHAR), C := INPUT(BIGINT), K := 7, M := K * 2 "
     "SELECT M, B, C FOR CROSS (A, B) := BIND_VALUES(ARRAY(ROW(1, 'x'), ROW(2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2 - 2, "
     "'y'))), C := BIND_VALUES(ARRAY(5, 6)) ORDER BY A, C",
     LanguageEnum::DUCKDB,
     {{Value(14), Value("y"), Value(5)},
      {Value(14), Value("y"), Value(6)},
      {Value(14), Value("x"), Value(5)},
      {Value(14), Value("x"), Value(6)}},
     {}},
    // Inline INTERVAL cells: DuckDB takes months beside days; Trino's column has one of its
    // two interval types, so a column (or a cell) of both is refused.
    {"an inline interval column of months and days",
     "WITH K := INPUT(BIGINT), D := INPUT(INTERVAL), X := CAST(D AS VARCHAR) SELECT K, X "
     "FOR (K, D) := BIND_COLUMNS(ID, D FROM CSV(id,d\n1,14 months\n2,2 days)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("1 year 2 months")}, {Value(2), Value("2 days")}},
     {}},
    {"trino refuses an inline interval column of months and days",
     "WITH K := INPUT(BIGINT), D := INPUT(INTERVAL) SELECT K, D "
     "FOR (K, D) := BIND_COLUMNS(ID, D FROM CSV(id,d\n1,14 months\n2,2 days))",
     LanguageEnum::TRINO, {}, "INTERVAL-MIXED-UNITS-NOT-SUPPORTED-DIALECT"},
    {"trino refuses an inline interval cell of months and days",
     "WITH ID := INPUT(BIGINT), S := INLINE_COLUMNS(id BIGINT BIND TO ID, d INTERVAL "
     "FROM JSON([{\"id\": 1, \"d\": \"1 month 2 days\"}])), N := S[d] "
     "SELECT ID, N FOR ID := BIND_VALUE(1)",
     LanguageEnum::TRINO, {}, "INTERVAL-MIXED-UNITS-NOT-SUPPORTED-DIALECT"},
    // Trino has no INTERVAL_PARSE: its text is read while compiling, on both emitters.
    {"trino refuses interval_parse of a bound text",
     "WITH D := INPUT(VARCHAR) SELECT INTERVAL_PARSE(D) AS a FOR D := BIND_VALUE('1 day')",
     LanguageEnum::TRINO, {}, "INTERVAL-PARSE-LITERAL-REQUIRED"},
    {"trino refuses interval_parse of months and days",
     "SELECT INTERVAL_PARSE('1 month 2 days') AS a",
     LanguageEnum::TRINO, {}, "INTERVAL-MIXED-UNITS-NOT-SUPPORTED-DIALECT"},
    // The correlated TRANSFORM packs its rows with DuckDB's functions: refused on Trino, as
    // the tree road refuses it.
    {"trino refuses the correlated transform",
     "SELECT TRANSFORM(ZIP(ARRAY[1, 2, 3] AS value) USING (SELECT sum(value) AS s) "
     "WITH (METHOD = 'CORRELATED')) AS a",
     LanguageEnum::TRINO, {}, "TRANSFORM-NOT-IMPLEMENTED"},
    // An aggregate sorted by a text, fractional or NULL literal sorts nothing, and DuckDB
    // refuses it.
    {"aggregate sorted by a text literal",
     "WITH K := INPUT(VARCHAR) SELECT STRING_AGG(K, '|' ORDER BY 'x') AS r "
     "FOR K := BIND_VALUES(ARRAY('a', 'b'))",
     LanguageEnum::DUCKDB,
     {},
     "AGGREGATE-ORDER-BY-CONSTANT"},
    {"aggregate sorted by a fractional literal",
     "WITH K := INPUT(BIGINT) SELECT ARRAY_AGG(K ORDER BY 1.5) AS r "
     "FOR K := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {},
     "AGGREGATE-ORDER-BY-CONSTANT"},
    // The distinct values of an ARRAY_AGG have no order by another key, which every target
    // refuses; by the collected value, written again, they do.
    {"distinct array sorted by another key",
     "WITH K := INPUT(BIGINT), V := INPUT(BIGINT) SELECT ARRAY_AGG(DISTINCT V ORDER BY K) AS r "
     "FOR (K, V) := BIND_VALUES(ARRAY[ROW(1 AS k, 2 AS v), ROW(2 AS k, 1 AS v)])",
     LanguageEnum::DUCKDB,
     {},
     "AGGREGATE-DISTINCT-ORDER-BY-NOT-ARGUMENT"},
    {"distinct array sorted by its value written twice",
     "WITH K := INPUT(BIGINT) SELECT ARRAY_AGG(DISTINCT K + 1 ORDER BY K + 1 DESC) AS r "
     "FOR K := BIND_VALUES(ARRAY(1, 2, 1))",
     LanguageEnum::DUCKDB,
     {{Value::list({Value(3), Value(2)})}},
     {}},
    {"aggregate sorted by its values",
     "WITH K := INPUT(BIGINT) SELECT ARRAY_AGG(K ORDER BY K DESC) AS r, COUNT(K) AS n "
     "FOR K := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {{Value::list({Value(2), Value(1)}), Value(2)}},
     {}},
    // A RELATED lookup through a constant feature: its nested query reads the outer
    // keys-and-inputs CTE of the same name (it read its own, renamed), and the bound K, read
    // only after the lookup, is carried through it under another name.
    {"related lookup through a constant feature keeps the bound input",
     "WITH K := INPUT(BIGINT), NAME := CONCAT('n', K::VARCHAR), K2 := 1, "
     "T := RELATED(NAME VIA K2) SELECT K, NAME, T FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("n1"), Value("n1")}, {Value(2), Value("n2"), Value("n1")}},
     {}},
    {"related lookup through a constant feature, selected without its add",
     "WITH K := INPUT(BIGINT), NAME := CONCAT('n', K::VARCHAR), K2 := + 1, "
     "T := RELATED(NAME VIA K2) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("n1")}, {Value(2), Value("n1")}},
     {}},
    {"grouping by a related lookup through a constant feature",
     "WITH K := INPUT(BIGINT), NAME := CONCAT('n', (K % 2)::VARCHAR), K2 := + 2, "
     "T := RELATED(NAME VIA K2), C := COUNT(K) GROUP BY T SELECT T, C "
     "FOR K := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY T",
     LanguageEnum::DUCKDB,
     {{Value("n0"), Value(3)}},
     {}},
    // A literal VIA has no column to read the key from.
    {"related lookup via a literal is refused",
     "WITH A := ENTITY(), B := ENTITY(), O := INPUT(BIGINT # A), C := INPUT(BIGINT # B), "
     "T := RELATED(C VIA 1) SELECT O, T FOR CROSS O := BIND_VALUES(ARRAY(1)), "
     "C := BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB, {}, "RELATED-BASE-NOT-FEATURE"},
    {"related lookup via a negative literal under a window is refused",
     "WITH K := INPUT(BIGINT), NAME := CONCAT('n', K::VARCHAR), T := RELATED(NAME VIA -1), "
     "R := ROW_NUMBER() OVER (ORDER BY T DESC) SELECT K, T, R "
     "FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB, {}, "RELATED-BASE-NOT-FEATURE"},
    // COUNT_IF counts the rows where a BOOLEAN holds: DuckDB has it for BOOLEAN only.
    {"count if of an integer",
     "WITH K := INPUT(BIGINT) SELECT COUNT_IF(K) AS n FOR K := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {},
     "FUNCTION-NOT-BOOLEAN"},
    // A count of the rows where a condition holds is 0 over no rows, grouped (the groups are
    // those of G, each shown on its rows) or windowed: DuckDB's COUNT_IF gave NULL where the
    // FILTER kept no row of the group or the frame held none.
    {"count if whose filter keeps no row",
     "WITH K := INPUT(BIGINT), G := K % 2, CI := COUNT_IF(K > 0) FILTER (WHERE K > 3) GROUP BY G, "
     "CW := COUNT_IF(K > 0) FILTER (WHERE K > 2) OVER (PARTITION BY G), "
     "CF := COUNT_IF(K > 1) OVER (ORDER BY K ROWS BETWEEN 3 PRECEDING AND 2 PRECEDING) "
     "SELECT K, G, CI, CW, CF FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(1), Value(0), Value(1), Value(0)},
      {Value(2), Value(0), Value(1), Value(1), Value(0)},
      {Value(3), Value(1), Value(0), Value(1), Value(0)},
      {Value(4), Value(0), Value(1), Value(1), Value(1)}},
     {}},
    // EXTENDs over rows of their own, one of them over another EXTEND: each stage compiles
    // from the query's features as they were, whatever an earlier stage's compile did.
    {"extends over rows of their own and over an earlier extend",
     "WITH C := INPUT(BIGINT), D := C * 10, N := C + 1, O1 := ROW(1 AS id, 2 AS k), "
     "O2 := ROW(2 AS id, 3 AS k), W1 := EXTEND(O1 WITH D AS tenfold VIA k BIND TO C), "
     "W2 := EXTEND(O2 WITH N AS next VIA k BIND TO C), "
     "W3 := EXTEND(W1 WITH N AS next VIA k BIND TO C) SELECT W1, W2, W3",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"id", Value(1)}, {"k", Value(2)}, {"tenfold", Value(20)}}),
       Value::dict({{"id", Value(2)}, {"k", Value(3)}, {"next", Value(4)}}),
       Value::dict({{"id", Value(1)}, {"k", Value(2)}, {"tenfold", Value(20)},
                    {"next", Value(3)}})}}},
    // Definitions that hold themselves through a VARIANT, a MACRO call or the inner query of
    // an EXTEND: following the base of a VARIANT of itself, or typing an EXTEND that adds
    // itself, overflowed the stack; a VARIANT that puts itself in place of what its base
    // reads compiled to the base's value.
    {"variant of itself",
     "WITH A := 1, R := 5, V := A + + 100, B := VARIANT(B REPLACING A WITH R), "
     "W := VARIANT(B REPLACING A WITH 7) SELECT B, V, W",
     LanguageEnum::DUCKDB, {}, "FEATURE-SELF-REFERENCE"},
    {"variants that are each other's base",
     "WITH A := 1, R := 5, D := VARIANT(B REPLACING A WITH 2), B := VARIANT(C REPLACING A WITH "
     "R), C := VARIANT(B REPLACING A WITH 7) SELECT D",
     LanguageEnum::DUCKDB, {}, "FEATURE-SELF-REFERENCE"},
    {"variant putting itself in place of what its base reads",
     "WITH A := 1, B := VARIANT(A REPLACING A WITH B) SELECT B",
     LanguageEnum::DUCKDB, {}, "FEATURE-SELF-REFERENCE"},
    {"macro calling itself",
     "WITH A := 1, F := MACRO(F(A) USING A) SELECT F(2)",
     LanguageEnum::DUCKDB, {}, "FEATURE-SELF-REFERENCE"},
    {"macro called with the feature the call defines",
     "WITH A := 1, C := A + 1, F := MACRO(C USING A), R := F(R) SELECT R",
     LanguageEnum::DUCKDB, {}, "FEATURE-SELF-REFERENCE"},
    {"extend adding a value that reads the extension",
     "WITH C := INPUT(BIGINT), O := ROW(1 AS id, 7 AS k), D := W[id], "
     "W := EXTEND(O WITH D AS x VIA k BIND TO C) SELECT W",
     LanguageEnum::DUCKDB, {}, "FEATURE-SELF-REFERENCE"},
    // A name that ends in CONST starts no CONST block: EVAL_CONST with a blank before its
    // parenthesis, in a statement closed by ";", was cut out as a block up to the ";" and the
    // rest refused as a feature EVAL_ that nothing defines. Inside a block such calls start no
    // nested evaluation either.
    {"evaluated constant written with a blank before its parenthesis",
     "SELECT EVAL_CONST /* c */ (1 + 1 AS BIGINT) AS x\n;", LanguageEnum::DUCKDB, {{Value(2)}}},
    {"constant block holding evaluated constants with a blank before their parenthesis",
     "CONST A := EVAL_CONST (1 AS BIGINT), B := EVAL_CONST (2 AS BIGINT); "
     "SELECT @eval_as_literal(B) AS v",
     LanguageEnum::DUCKDB, {{Value(2)}}},
    {"constant block holding an evaluated constant",
     "CONST S := EVAL_CONST(1 + 1 AS BIGINT); SELECT @eval_as_literal(S) AS v",
     LanguageEnum::DUCKDB, {{Value(2)}}},
    // The text STRING_AGG joins between the values must be VARCHAR: DuckDB casts nothing
    // to it, and refused the SQL of a DATE or an integer there. An untyped NULL is taken.
    {"string agg with a date delimiter",
     "WITH K := INPUT(BIGINT), S := STRING_AGG(K, DATE '2024-01-08' ORDER BY K) SELECT S "
     "FOR K := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-VARCHAR"},
    {"string agg window with an integer delimiter",
     "WITH K := INPUT(BIGINT), S := STRING_AGG(K, 1) OVER (ORDER BY K) SELECT S "
     "FOR K := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-VARCHAR"},
    {"string agg with a null delimiter",
     "WITH K := INPUT(BIGINT), S := STRING_AGG(K, NULL) SELECT S "
     "FOR K := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB, {{Value()}}},
    // A feature with a definition of its own bound from columns was cast to an unknown type
    // (SQL DuckDB refuses): it is refused as one bound from values is.
    {"intermediary bound from columns",
     "WITH ID := - INPUT(BIGINT) SELECT ID FOR ID := BIND_COLUMNS(id FROM JSON([{\"id\": 1}]))",
     LanguageEnum::DUCKDB, {}, "BOUND-FEATURE-NOT-INPUT"},
    {"constant bound from columns",
     "WITH ID := 5 SELECT ID FOR ID := BIND_COLUMNS(id FROM CSV(id\n1))", LanguageEnum::DUCKDB,
     {}, "BOUND-FEATURE-NOT-INPUT"},
    {"unread intermediary bound from columns",
     "WITH ID := - INPUT(BIGINT) SELECT 1 AS one FOR ID := BIND_COLUMNS(id FROM JSON([{\"id\": "
     "1}]))",
     LanguageEnum::DUCKDB, {}, "BOUND-FEATURE-NOT-INPUT"},
    // A CONST block closed by a separator after blanks: the separator went unremoved and
    // the statement after it failed to parse.
    {"constant block closed after a blank",
     "CONST A := 2 ; SELECT @eval_as_literal(A) * 3 AS x", LanguageEnum::DUCKDB,
     {{Value(6)}}},
    // Field names of a selection are compared without regard to case, as DuckDB compares
    // struct field names ("Duplicate struct entry name").
    {"field selection naming a field twice in two cases",
     "WITH R := ROW(1 AS a, 'x' AS Bee), S := R[bee AS A, a] SELECT S", LanguageEnum::DUCKDB, {},
     "EXTRACT-FIELD-NAME-DUPLICATED"},
    {"aggregate sorted by a bracketed text literal",
     "WITH K := INPUT(VARCHAR) SELECT STRING_AGG(K, '|' ORDER BY ((('x')))) AS r "
     "FOR K := BIND_VALUES(ARRAY('a', 'b'))",
     LanguageEnum::DUCKDB, {}, "AGGREGATE-ORDER-BY-CONSTANT"},
    // From the second level on, PREV is a row of the body's outputs: a walk reading a seed
    // field the body does not output read a column its recursive CTE lacks.
    {"walk reading a field of the previous row that the body does not output",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), W := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS node, "
     "PREV[depth] + STEP[W] AS total WHILE PREV[depth] < 25 VIA id BIND TO P FOLLOW C "
     "MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), NESTED (P, C, W) := "
     "BIND_VALUES(ARRAY(ROW(1, 2, 10), ROW(2, 3, 20)))",
     LanguageEnum::DUCKDB, {}, "RECURSE-PREV-FIELD-NOT-IN-OUTPUT"},
    // A run of one prefix operator keeps the value of its parity (3, 4 and 5 signs or NOTs
    // over an input and over literals; a run of the other sign inside a chain is a run of
    // its own), and an operand of the wrong type is refused as for one operator.
    {"runs of unary minus, plus and NOT over an input",
     "WITH K := INPUT(BIGINT) SELECT - - - K AS a, - - - - K AS b, - - - - - K AS c, "
     "NOT NOT NOT (K > 1) AS d, NOT NOT NOT NOT (K > 1) AS f, + + + K AS g, "
     "- + - - - K AS h, - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - K AS i "
     "FOR K := BIND_VALUE(2)",
     LanguageEnum::DUCKDB,
     {{Value(-2), Value(2), Value(-2), Value(false), Value(true), Value(2), Value(2),
       Value(-2)}}},
    {"runs of unary minus and NOT over literals",
     "SELECT - - - - 7 AS a, - - - - - 7 AS b, NOT NOT NOT NOT NOT FALSE AS c, "
     "NOT NOT NOT NOT (1 < 2) AS d",
     LanguageEnum::DUCKDB, {{Value(7), Value(-7), Value(true), Value(true)}}},
    {"run of unary minus over a text", "SELECT - - - - 'a' AS x", LanguageEnum::DUCKDB, {},
     "UNARY-EXPR-NOT-NUMERIC"},
    {"run of NOT over a text", "SELECT NOT NOT NOT 'a' AS x", LanguageEnum::DUCKDB, {},
     "FUNCTION-SIGNATURE-UNKNOWN_2"},
    // Several targets take each row's fields by position: a row with fewer fields than
    // targets is refused at typing (the template road failed on the missing field).
    {"bound rows with fewer fields than targets",
     "WITH C := INPUT(BIGINT), X := INPUT(BIGINT) SELECT C, X "
     "FOR (C, X) := BIND_VALUES(ARRAY(ROW(7)))",
     LanguageEnum::DUCKDB, {}, "BIND-VALUES-ROW-FIELD-COUNT-MISMATCH"},
    // A script's last SELECT is compiled with the temporaries it reaches: t.f0 through
    // t.f1; t.f2 and t.f3, which depends on it, are left out of the SQL.
    {"script whose selection reaches two of four temporaries",
     "CREATE TEMPORARY FEATURES AS SELECT t.f0 := 1;\n"
     "CREATE TEMPORARY FEATURES AS SELECT t.f1 := t.f0 + 1, t.f2 := 5;\n"
     "CREATE TEMPORARY FEATURES AS SELECT t.f3 := t.f2 * 7;\n"
     "WITH K := INPUT(BIGINT) SELECT K, t.f1 * K AS s FOR K := BIND_VALUES(ARRAY(2, 3)) "
     "ORDER BY K",
     LanguageEnum::DUCKDB, {{Value(2), Value(4)}, {Value(3), Value(6)}}},
    {"script whose selection reads a temporary defined after unused ones",
     "CREATE TEMPORARY FEATURES AS SELECT t.a := 'x', t.b := 2;\n"
     "CREATE TEMPORARY FEATURES AS SELECT t.c := t.b * 3;\n"
     "SELECT t.c + 1 AS s",
     LanguageEnum::DUCKDB, {{Value(7)}}},
    // MAKE_INTERVAL over a row of parts: weeks add seven days each, fractional seconds and
    // milliseconds add up to whole seconds, and a NULL part counts as zero.
    {"make interval from a row of parts",
     "SELECT TO_ISO8601(MAKE_INTERVAL(ROW(1 AS years, 0 AS months, 1 AS weeks, 2 AS days, "
     "3 AS hours, 0 AS minutes, 1.5 AS seconds, 500 AS milliseconds, NULL AS microseconds))) "
     "AS i",
     LanguageEnum::DUCKDB, {{Value("P1Y9DT3H2S")}}},
    // A NULL interval has no ISO 8601 text; only an interval with no positive part is PT0S.
    {"iso 8601 text of a null and a zero interval",
     "SELECT TO_ISO8601(CAST(NULL AS INTERVAL)) AS n, TO_ISO8601(INTERVAL '0 seconds') AS z",
     LanguageEnum::DUCKDB, {{Value(), Value("PT0S")}}},
    // The parts of a row given to MAKE_INTERVAL, MAKE_DATE and MAKE_TIMESTAMP must be of a
    // type the database constructors take: whole numbers, or any number for the fractional
    // parts. Anything else is refused at typing (DuckDB refused the SQL when binding it).
    {"make interval with a date as its years",
     "SELECT DATE '2024-03-15' AS d, MAKE_INTERVAL(ROW(d AS years, 0 AS months, 0 AS weeks, "
     "0 AS days, 0 AS hours, 0 AS minutes, 0 AS seconds, 0 AS milliseconds, "
     "0 AS microseconds)) AS i",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-INTEGER"},
    {"make interval with a fraction of days",
     "SELECT MAKE_INTERVAL(ROW(0 AS years, 0 AS months, 0 AS weeks, 1.5 AS days, 0 AS hours, "
     "0 AS minutes, 0 AS seconds, 0 AS milliseconds, 0 AS microseconds)) AS i",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-INTEGER"},
    {"make interval with a text as its seconds",
     "SELECT MAKE_INTERVAL(ROW(0 AS years, 0 AS months, 0 AS weeks, 0 AS days, 0 AS hours, "
     "0 AS minutes, '5' AS seconds, 0 AS milliseconds, 0 AS microseconds)) AS i",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    {"make date with a text as its year",
     "SELECT MAKE_DATE(ROW('2024' AS year, 1 AS month, 2 AS day)) AS d",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-INTEGER"},
    {"make timestamp with a date as its second",
     "SELECT MAKE_TIMESTAMP(ROW(2024 AS year, 1 AS month, 2 AS day, 3 AS hour, 4 AS minute, "
     "DATE '2024-01-01' AS second)) AS t",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    // MEDIAN is written as a DOUBLE: a time, a text or a truth value as its argument gave SQL
    // that DuckDB refused when it ran (no cast to DOUBLE), or the picked FALSE as 0.
    {"median over a window of time stamps",
     "WITH K := INPUT(TIMESTAMP), G := INPUT(BIGINT), M := MEDIAN(K) OVER (PARTITION BY G) "
     "SELECT K, G, M FOR (K, G) := BIND_COLUMNS(k, g FROM CSV(k,g\n2024-01-01 00:00:00,1))",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    {"median of dates by group",
     "WITH K := INPUT(DATE), G := INPUT(BIGINT), M := MEDIAN(K) GROUP BY G SELECT G, M FOR "
     "(K, G) := BIND_COLUMNS(k, g FROM CSV(k,g\n2024-01-01,1\n2024-01-02,1))",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    {"median of truth values inside a transform",
     "SELECT ZIP(ARRAY[TRUE, FALSE] AS t).TRANSFORM(SELECT MEDIAN(t) AS c).UNWRAP_ONE() AS r",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    // The other statistics computed over numbers: a text, a truth value, a date or an interval
    // gave SQL that DuckDB refused (no stddev_pop(VARCHAR), corr(BIGINT, VARCHAR), ...).
    {"deviation of texts",
     "WITH A := INPUT(VARCHAR), S := STDDEV_POP(A) SELECT S FOR A := BIND_VALUES(ARRAY['a'])",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    {"variance of truth values over a window",
     "WITH A := INPUT(BOOLEAN), S := VAR_SAMP(A) OVER () SELECT S "
     "FOR A := BIND_VALUES(ARRAY[TRUE, FALSE])",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    {"variance of intervals inside a transform",
     "SELECT ZIP(ARRAY[INTERVAL '1 day'] AS v).TRANSFORM(SELECT VAR_POP(v)).UNWRAP_ONE() AS r",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    {"correlation with a text as its second value",
     "WITH A := INPUT(BIGINT), B := INPUT(VARCHAR), C := CORR(A, B) SELECT C "
     "FOR (A, B) := BIND_VALUES(ARRAY[ROW(1, 'a'), ROW(2, 'b')])",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    {"regression over a window with a date as its second value",
     "WITH A := INPUT(BIGINT), B := INPUT(DATE), C := REGR_SLOPE(A, B) OVER () SELECT C "
     "FOR (A, B) := BIND_VALUES(ARRAY[ROW(1, DATE '2024-01-01')])",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    {"continuous quantile of texts",
     "WITH A := INPUT(VARCHAR), Q := QUANTILE_CONT(A, 0.5) SELECT Q "
     "FOR A := BIND_VALUES(ARRAY['a'])",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    {"approximate percentile of truth values",
     "WITH A := INPUT(BOOLEAN), Q := APPROX_PERCENTILE(A, 0.5) SELECT Q "
     "FOR A := BIND_VALUES(ARRAY[TRUE])",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    // The fraction of a quantile is a number and the count of values of an extremum an
    // integer: a text, a truth value, a fraction or an array there gave SQL that DuckDB
    // refused when it ran (CAST('MONTH' AS FLOAT), min(VARCHAR, VARCHAR[])).
    {"approximate percentile with a text as its fraction",
     "SELECT APPROX_PERCENTILE(TIMESTAMP '2024-02-15 12:00:00', 'MONTH') AS a",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    {"discrete quantile over a window with a truth value as its fraction",
     "WITH A := INPUT(BIGINT), Q := QUANTILE_DISC(A, TRUE) OVER () SELECT Q "
     "FOR A := BIND_VALUES(ARRAY[1])",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    {"smallest values counted by an array",
     "WITH K := INPUT(VARCHAR) SELECT MIN(K, ARRAY['A', 'B']) AS r FOR K := BIND_VALUES(ARRAY('x'))",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-INTEGER"},
    {"largest values by another counted by a fraction over a window",
     "WITH K := INPUT(BIGINT), M := MAX_BY(K, K, 1.5) OVER () SELECT M "
     "FOR K := BIND_VALUES(ARRAY[1])",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-INTEGER"},
    {"the two smallest values",
     "WITH K := INPUT(BIGINT) SELECT MIN(K, 2) AS r FOR K := BIND_VALUES(ARRAY[3, 1, 2])",
     LanguageEnum::DUCKDB, {{Value::list({Value(1), Value(2)})}}, {}},
    // Points in time keep their quantiles, and PERCENT_RANK reads no argument.
    {"quantiles of points in time",
     "WITH A := INPUT(DATE), Q := QUANTILE_CONT(A, 0.5), P := APPROX_PERCENTILE(A, 0.5) "
     "SELECT Q, P FOR A := BIND_VALUES(ARRAY[DATE '2024-01-03', DATE '2024-01-01'])",
     LanguageEnum::DUCKDB,
     {{Value(pycompat::Date{2024, 1, 2}), Value(pycompat::Date{2024, 1, 2})}},
     {}},
    {"percent rank over texts",
     "WITH T := INPUT(VARCHAR), R := PERCENT_RANK() OVER (ORDER BY T) SELECT T, R "
     "FOR T := BIND_VALUES(ARRAY['b', 'a']) ORDER BY T",
     LanguageEnum::DUCKDB, {{Value("a"), Value(0.0)}, {Value("b"), Value(1.0)}}, {}},
    {"median of decimals by group",
     "WITH K := INPUT(DECIMAL(10, 2)), G := INPUT(BIGINT), M := MEDIAN(K) GROUP BY G SELECT G, "
     "M FOR (K, G) := BIND_COLUMNS(k, g FROM CSV(k,g\n1.5,1\n2.5,1\n4.5,2)) ORDER BY G",
     LanguageEnum::DUCKDB, {{Value(1), Value(2.0)}, {Value(2), Value(4.5)}}, {}},
    // DuckDB's MEDIAN and QUANTILE_CONT of a DECIMAL keep its scale: of 1.50 and 1.75 they gave
    // 1.62 for the DOUBLE they are typed, and give 1.625, in the aggregate and the window.
    {"median and continuous quantile of decimals",
     "WITH K := INPUT(DECIMAL(10, 2)), M := MEDIAN(K), Q := QUANTILE_CONT(K, 0.5) SELECT M, Q "
     "FOR K := BIND_VALUES(ARRAY(CAST(1.5 AS DECIMAL(10, 2)), CAST(1.75 AS DECIMAL(10, 2))))",
     LanguageEnum::DUCKDB, {{Value(1.625), Value(1.625)}}, {}},
    {"median and continuous quantile of decimals over a window",
     "WITH K := INPUT(DECIMAL(10, 2)), G := INPUT(BIGINT), M := MEDIAN(K) OVER (PARTITION BY G), "
     "Q := QUANTILE_CONT(K, 0.5) OVER (PARTITION BY G) SELECT G, M, Q FOR (K, G) := "
     "BIND_COLUMNS(k, g FROM CSV(k,g\n1.5,1\n1.75,1)) ORDER BY G",
     LanguageEnum::DUCKDB, {{Value(1), Value(1.625), Value(1.625)}, {Value(1), Value(1.625), Value(1.625)}}, {}},
    // PREV and STEP written in brackets are the previous and the step row, as bare: the
    // walk's rows are those of the bare body (the bracketed form once read a column PREV
    // of the recursive CTE). The text before the brackets holds non-ASCII characters.
    {"recurse walk reading PREV and STEP in brackets",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth, '\u00e9' AS tag), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), W := INPUT(BIGINT), R := S.RECURSE(SELECT ( ( STEP ) )[C] AS node, "
     "( prev )[ depth ] + (Step)[W] AS depth, (PREV)[tag] || '\u00fc' AS tag "
     "WHILE (((PREV))) [ depth ] < 25 VIA id BIND TO P FOLLOW C MAX_LEVEL 5) "
     "SELECT K, R FOR K := BIND_VALUES(ARRAY(1, 3)), "
     "NESTED(P, C, W) := BIND_VALUES(ARRAY(ROW(1, 2, 10), ROW(2, 3, 20), ROW(3, 1, 30))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1),
       Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"node", Value()},
                                 {"depth", Value(0)}, {"tag", Value("\u00e9")}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"node", Value(2)},
                                 {"depth", Value(10)}, {"tag", Value("\u00e9\u00fc")}}),
                    Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)}, {"node", Value(3)},
                                 {"depth", Value(30)}, {"tag", Value("\u00e9\u00fc\u00fc")}})})},
      {Value(3),
       Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"node", Value()},
                                 {"depth", Value(0)}, {"tag", Value("\u00e9")}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"node", Value(1)},
                                 {"depth", Value(30)}, {"tag", Value("\u00e9\u00fc")}})})}},
     {}},
    {"recurse walk reading a non-output field of PREV in brackets",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), W := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS node, "
     "PREV[depth] + STEP[W] AS depth WHILE ( PREV )[id] < 25 VIA id BIND TO P FOLLOW C "
     "MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1, 3)), "
     "NESTED(P, C, W) := BIND_VALUES(ARRAY(ROW(1, 2, 10), ROW(2, 3, 20), ROW(3, 1, 30))) ORDER BY K",
     LanguageEnum::DUCKDB, {}, "RECURSE-PREV-FIELD-NOT-IN-OUTPUT"},
    {"recurse iterative counter reading PREV in brackets",
     "WITH S := ROW(1 AS id, 0 AS n), R := S.RECURSE(SELECT (PREV)[n] + 1 AS n, ((prev))[n] * 10 "
     "AS t WHILE ( PREV )[n] < 2 MAX_LEVEL 10) SELECT R",
     LanguageEnum::DUCKDB,
     {{Value::list(
         {Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"n", Value(0)}, {"t", Value()}}),
          Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"n", Value(1)}, {"t", Value(0)}}),
          Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)}, {"n", Value(2)},
                       {"t", Value(10)}})})}},
     {}},
    // A SHOW answer is written as typed static rows: a selected column with no type (an
    // untyped NULL, alone or inside an array or a row) is refused, with rows or without;
    // a NULL given a type is listed. A plain SELECT of an untyped NULL is no SHOW answer.
    {"show column an untyped null",
     "SHOW FUNCTIONS ( COLUMNS ( NAME , NULL ) ) LIKE 'ABS'",
     LanguageEnum::DUCKDB, {}, "SHOW-COLUMN-UNTYPED"},
    {"show column an untyped null over no rows",
     "SHOW FUNCTIONS (COLUMNS (NAME, NULL AS z)) LIKE 'NO_SUCH_FUNCTION'",
     LanguageEnum::DUCKDB, {}, "SHOW-COLUMN-UNTYPED"},
    {"show column an array of untyped nulls",
     "SHOW TESTS (COLUMNS (NAME, ARRAY[NULL] AS z))",
     LanguageEnum::DUCKDB, {}, "SHOW-COLUMN-UNTYPED"},
    {"show included column a row with an untyped null",
     "SHOW SIGNATURES (INCLUDE (ROW(NULL AS q) AS r)) WHERE NAME = 'ABS'",
     LanguageEnum::BIGQUERY, {}, "SHOW-COLUMN-UNTYPED"},
    {"show column a typed null and a literal",
     "SHOW FUNCTIONS (COLUMNS (NAME, NULL::VARCHAR AS z, 1 AS o)) LIKE 'ABS'",
     LanguageEnum::DUCKDB, {{Value("ABS"), Value(), Value(1)}}},
    {"select of an untyped null",
     "SELECT NULL AS x",
     LanguageEnum::DUCKDB, {{Value()}}},
    // DuckDB takes a STRING_AGG delimiter only as a constant; a long chain of `||` over
    // text literals is joined into one literal, where its length had made it a column of
    // the layer below the aggregate (in a TRANSFORM, alone, beside another aggregate of
    // its grouping, in a window), and a 1,000-link chain nests no deeper than DuckDB takes.
    {"long constant delimiter chain inside a transform", kChainInTransform.c_str(),
     LanguageEnum::DUCKDB, {{Value("a" + std::string(200, '|') + "b")}}},
    {"short constant delimiter chain inside a transform", kChainInTransformShort.c_str(),
     LanguageEnum::DUCKDB, {{Value("a" + std::string(20, '|') + "b")}}},
    {"thousand-link constant delimiter chain", kChainOutside.c_str(), LanguageEnum::DUCKDB,
     {{Value("a" + std::string(1000, '|') + "b")}}},
    {"long constant delimiter chain beside another aggregate", kChainSharedGrouping.c_str(),
     LanguageEnum::DUCKDB, {{Value("a" + std::string(300, '|') + "b"), Value(2)}}},
    {"long constant delimiter chain of a window", kChainWindow.c_str(), LanguageEnum::DUCKDB,
     {{Value("a"), Value("a")}, {Value("b"), Value("a" + std::string(300, '|') + "b")}}},
    // A chain that reads a column is no constant: refused as a column delimiter is.
    {"long delimiter chain over a column", kChainOverColumn.c_str(), LanguageEnum::DUCKDB, {},
     "AGG-STRING-AGG-DELIMITER-NOT-SUPPORTED-DYNAMIC"},
    // A constant delimiter that cannot be joined into one literal and nests past the bound
    // would be computed as a column, which DuckDB refuses as a delimiter: refused with the
    // limit, in an aggregate and in a window.
    {"deep constant delimiter with casts", kCastChainOutside.c_str(), LanguageEnum::DUCKDB, {},
     "STRING-AGG-DELIMITER-TOO-DEEP"},
    {"deep constant delimiter with casts in a window", kCastChainWindow.c_str(),
     LanguageEnum::DUCKDB, {}, "STRING-AGG-DELIMITER-TOO-DEEP"},
    // An input bound by value and again in a nested binding that an EXTEND condition reads:
    // each binder's table compiled a query binding the other again, without end (the stack
    // overflowed); the nesting of bindings is bounded and refused with its code.
    {"input bound twice under an EXTEND condition that reads the nested binding",
     "WITH CUSTOMERS := ENTITY(), CUSTOMER_ID := INPUT(BIGINT # CUSTOMERS), "
     "PAY := INPUT(ROW(cust BIGINT, amount BIGINT)), O := ROW(CUSTOMER_ID AS cid), "
     "W := EXTEND(O WITH SUM(PAY[amount]) AS paid ON PAY[cust] = PAY) SELECT W "
     "FOR CUSTOMER_ID := BIND_VALUE(1), "
     "NESTED CUSTOMER_ID := BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount)))",
     LanguageEnum::DUCKDB, {}, "BINDING-RECURSION"},
    // A walk reads the previous and the step row field by field; a whole-row use of STEP or
    // PREV, bracketed or bare, once left a column STEP the recursive member does not have
    // (DuckDB refused the SQL): refused with a code.
    {"recurse walk using STEP in brackets as a whole row",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth, '\u00e9' AS tag), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), W := INPUT(BIGINT), R := S.RECURSE(SELECT ( ( STEP ) ) AS node, "
     "( prev )[ depth ] + (Step)[W] AS depth, (PREV)[tag] || '\u00fc' AS tag "
     "WHILE (((PREV))) [ depth ] < 25 VIA id BIND TO P FOLLOW C MAX_LEVEL 5) "
     "SELECT K, R FOR K := BIND_VALUES(ARRAY(1, 3)), "
     "NESTED(P, C, W) := BIND_VALUES(ARRAY(ROW(1, 2, 10), ROW(2, 3, 20), ROW(3, 1, 30))) ORDER BY K",
     LanguageEnum::DUCKDB, {}, "RECURSE-WHOLE-ROW-IN-TRAVERSAL"},
    {"recurse walk using STEP bare as a whole row",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP AS node, PREV[depth] + 1 AS depth "
     "WHILE PREV[depth] < 3 VIA id BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, R "
     "FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2)))",
     LanguageEnum::DUCKDB, {}, "RECURSE-WHOLE-ROW-IN-TRAVERSAL"},
    {"recurse walk using PREV as a whole row",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS node, (PREV) AS was, "
     "PREV[depth] + 1 AS depth WHILE PREV[depth] < 3 VIA id BIND TO P FOLLOW C MAX_LEVEL 5) "
     "SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2)))",
     LanguageEnum::DUCKDB, {}, "RECURSE-WHOLE-ROW-IN-TRAVERSAL"},
    // A text that holds the words is no use of the rows: the walk runs.
    {"recurse walk with a text holding STEP and PREV",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS node, 'say \"STEP\" or \"PREV\"' AS lit, "
     "PREV[depth] + 1 AS depth WHILE PREV[depth] < 3 VIA id BIND TO P FOLLOW C MAX_LEVEL 5) "
     "SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2)))",
     LanguageEnum::DUCKDB,
     {{Value(1),
       Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"node", Value()},
                                 {"lit", Value()}, {"depth", Value(0)}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"node", Value(2)},
                                 {"lit", Value("say \"STEP\" or \"PREV\"")}, {"depth", Value(1)}})})}}},
    // The anchor row of a RECURSE reads its seed apart from its own columns: a body output
    // named like the outer feature the seed reads (K), or an outer feature named like the
    // walk's own column (LEVEL), was taken for the anchor's column (DuckDB refused the SQL, or
    // the seed read 0 for LEVEL). The walk's rows are those of a hand-written recursive query
    // over the same edges.
    {"recurse walk whose output is named like the outer feature its seed reads",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), W := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS K, "
     "PREV[depth] + STEP[W] AS depth WHILE PREV[depth] < 25 VIA id BIND TO P FOLLOW C "
     "MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1, 3)), NESTED (P, C, W) := "
     "BIND_VALUES(ARRAY(ROW(1, 2, 10), ROW(2, 3, 20), ROW(3, 1, 30))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1),
       Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"k", Value()},
                                 {"depth", Value(0)}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"k", Value(2)},
                                 {"depth", Value(10)}}),
                    Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)}, {"k", Value(3)},
                                 {"depth", Value(30)}})})},
      {Value(3),
       Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"k", Value()},
                                 {"depth", Value(0)}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"k", Value(1)},
                                 {"depth", Value(30)}})})}}},
    {"recurse iterative whose output is named like the outer feature its seed reads",
     "WITH S := INPUT(BIGINT), SEED := ROW(S AS n), R := SEED.RECURSE(SELECT PREV[n] + 1 AS n, "
     "PREV[n] * 10 AS s MAX_LEVEL 1) SELECT S, R FOR S := BIND_VALUES(ARRAY(4)) ORDER BY S",
     LanguageEnum::DUCKDB,
     {{Value(4),
       Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"n", Value(4)},
                                 {"s", Value()}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"n", Value(5)},
                                 {"s", Value(40)}})})}}},
    // The rows of one level come by the key reached, then by the path that reached it (7 by
    // 2 before 7 by 3), whatever the order of the edges: the array was ordered by level alone,
    // and the rows of a level came as DuckDB joined them (5, 3, 2 here).
    {"recurse walk orders the rows of a level by key and path",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id), P := INPUT(BIGINT), C := INPUT(BIGINT), R := "
     "S.RECURSE(SELECT STEP[C] AS id, STEP[P] AS parent VIA id BIND TO P FOLLOW C MAX_LEVEL 3) "
     "SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY(ROW(3, 7), "
     "ROW(1, 5), ROW(2, 7), ROW(1, 3), ROW(2, 6), ROW(1, 2)))",
     LanguageEnum::DUCKDB,
     {{Value(1),
       Value::list({walk_row(0, {{"id", Value(1)}, {"parent", Value()}}),
                    walk_row(1, {{"id", Value(2)}, {"parent", Value(1)}}),
                    walk_row(1, {{"id", Value(3)}, {"parent", Value(1)}}),
                    walk_row(1, {{"id", Value(5)}, {"parent", Value(1)}}),
                    walk_row(2, {{"id", Value(6)}, {"parent", Value(2)}}),
                    walk_row(2, {{"id", Value(7)}, {"parent", Value(2)}}),
                    walk_row(2, {{"id", Value(7)}, {"parent", Value(3)}})})}}},
    // Over two key pairs, by the first key and then the second.
    {"recurse walk over two keys orders the rows of a level by both keys",
     "WITH K := INPUT(BIGINT), S := ROW(K AS a, K AS b), P := INPUT(BIGINT), C := INPUT(BIGINT), "
     "Q := INPUT(BIGINT), D := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS a, STEP[D] AS b "
     "VIA a, b BIND TO P, Q FOLLOW C, D MAX_LEVEL 3) SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), "
     "NESTED(P, Q, C, D) := BIND_VALUES(ARRAY(ROW(1, 1, 3, 9), ROW(1, 1, 3, 2), ROW(1, 1, 2, 5)))",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({walk_row(0, {{"a", Value(1)}, {"b", Value(1)}}),
                              walk_row(1, {{"a", Value(2)}, {"b", Value(5)}}),
                              walk_row(1, {{"a", Value(3)}, {"b", Value(2)}}),
                              walk_row(1, {{"a", Value(3)}, {"b", Value(9)}})})}}},
    // A field named "a.b" is read from PREV under its label a_b, in the body and in WHILE: the
    // walk refused the read as no output of the body, read R."A_B" from a CTE whose column is
    // "A.B", and the iteration read __inner."A.B" where the template road's body query names
    // the column by its clean identifier.
    {"recurse walk over a seed field with a dot in its name",
     "WITH K := INPUT(BIGINT), S := ROW(K AS \"a.b\", 0 AS depth), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS \"a.b\", PREV[a_b] * 10 + "
     "PREV[depth] + 1 AS depth WHILE PREV[a_b] < 3 VIA \"a.b\" BIND TO P FOLLOW C MAX_LEVEL 5) "
     "SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2), "
     "ROW(2, 3), ROW(3, 4)))",
     LanguageEnum::DUCKDB,
     {{Value(1),
       Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"a.b", Value(1)},
                                 {"depth", Value(0)}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"a.b", Value(2)},
                                 {"depth", Value(11)}}),
                    Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)}, {"a.b", Value(3)},
                                 {"depth", Value(32)}})})}}},
    {"recurse iterative over a seed field with a dot in its name",
     "WITH K := INPUT(BIGINT), S := ROW(K AS \"a.b\", 0 AS depth), R := S.RECURSE(SELECT "
     "PREV[a_b] + 1 AS \"a.b\", PREV[depth] + PREV[a_b] AS depth WHILE PREV[a_b] < 3 "
     "MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB,
     {{Value(1),
       Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"a.b", Value(1)},
                                 {"depth", Value(0)}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"a.b", Value(2)},
                                 {"depth", Value(1)}}),
                    Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)}, {"a.b", Value(3)},
                                 {"depth", Value(3)}})})}}},
    // The tree road writes IS DISTINCT FROM without brackets in the body's select list: its
    // FROM was taken for the list's end, so no column of the body was found and the walk read
    // columns the step rows lack.
    {"recurse walk whose step and WHILE condition test IS DISTINCT FROM",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS n), P := INPUT(BIGINT), C := INPUT(BIGINT), "
     "R := S.RECURSE(SELECT STEP[C] AS id, PREV[n] + 1 AS n, STEP[C] IS DISTINCT FROM 3 AS d "
     "WHILE PREV[id] IS NOT DISTINCT FROM 1 OR PREV[n] < 2 VIA id BIND TO P FOLLOW C MAX_LEVEL 5) "
     "SELECT K, R[id] AS ids, R[d] AS ds FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := "
     "BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3), ROW(3, 4)))",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value(1), Value(2), Value(3)}),
       Value::list({Value(), Value(true), Value(false)})}}},
    {"recurse iterative over a seed reading an outer feature named level",
     "WITH LEVEL := INPUT(BIGINT), S := ROW(LEVEL AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n "
     "MAX_LEVEL 2) SELECT LEVEL, R FOR LEVEL := BIND_VALUES(ARRAY(5, 7)) ORDER BY LEVEL",
     LanguageEnum::DUCKDB,
     {{Value(5),
       Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"n", Value(5)}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"n", Value(6)}}),
                    Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)}, {"n", Value(7)}})})},
      {Value(7),
       Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"n", Value(7)}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"n", Value(8)}}),
                    Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)}, {"n", Value(9)}})})}}},
    // Each level's row holds the body's fields; one the seed lacks is null at level 0, of the
    // type the body gives it (an untyped anchor null once fixed the column as INTEGER, and
    // DuckDB refused 'x'), and a seed field the body outputs takes the body's type from level
    // 0 on (its INTEGER literal once overflowed at 3000000000).
    {"recurse iterative body outputting a text field the seed lacks",
     "WITH S := ROW(1 AS id, 0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n, 'x' AS t "
     "WHILE PREV[n] < 2 MAX_LEVEL 10) SELECT R",
     LanguageEnum::DUCKDB,
     {{Value::list(
         {Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"n", Value(0)}, {"t", Value()}}),
          Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)}, {"n", Value(1)}, {"t", Value("x")}}),
          Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)}, {"n", Value(2)},
                       {"t", Value("x")}})})}}},
    {"recurse iterative body widening a seed field",
     "WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] * 3000000000 AS n MAX_LEVEL 1) SELECT R",
     LanguageEnum::DUCKDB,
     {{Value::list(
         {Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)}, {"n", Value(1)}}),
          Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)},
                       {"n", Value(std::int64_t{3000000000})}})})}}},
    // A seed field the body turns into another kind of value has no column type for both
    // levels; a body output named like the walk's own column would be a second one of it.
    {"recurse iterative body changing a seed field's kind",
     "WITH S := ROW('abc' AS n), R := S.RECURSE(SELECT LENGTH(PREV[n]) AS n MAX_LEVEL 2) SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    {"recurse walk body changing a seed field's kind",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 'a' AS depth), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS node, LENGTH(PREV[depth]) AS depth "
     "VIA id BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, R "
     "FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2)))",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    // A seed number with a fraction that the body outputs as an integer was cast at level 0:
    // the seed 2.7 read 3, and every level after it was computed from 3.
    {"recurse iterative body turning a fractional seed field into an integer",
     "WITH K := INPUT(DOUBLE), S := ROW(K AS x), R := S.RECURSE(SELECT CAST(PREV[x] + PREV[x] "
     "AS BIGINT) AS x MAX_LEVEL 2) SELECT R FOR K := BIND_VALUES(ARRAY(2.7))",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    {"recurse walk body turning a decimal seed field into an integer",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0.5 AS w), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS id, CAST(PREV[w] * 3 AS BIGINT) AS w "
     "VIA id BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, R "
     "FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2)))",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    {"recurse iterative body rounding a decimal seed field to fewer digits",
     "WITH S := ROW(2.75 AS x), R := S.RECURSE(SELECT ROUND(PREV[x] + 1, 1) AS x MAX_LEVEL 1) "
     "SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    // The levels after the first read the previous one in the type the body gives the field,
    // which holds the integer seed's value: 2, 2.5, 3.0 and 2, 0.5, 0.125, where the seed's
    // type cut them (2.5 read back as 3). A body that adds digits after the point at every
    // level (3.125 cut to 3.13 by its column, giving 7.825) is refused.
    {"recurse iterative body adding a fraction to an integer seed field",
     "WITH S := ROW(2 AS x), R := S.RECURSE(SELECT PREV[x] + 0.5 AS x MAX_LEVEL 2) SELECT "
     "R[1][x] AS a, R[2][x] AS b, R[3][x] AS c",
     LanguageEnum::DUCKDB,
     {{dec("2.0"), dec("2.5"), dec("3.0")}},
     {}},
    {"recurse iterative body dividing an integer seed field",
     "WITH S := ROW(CAST(2 AS INTEGER) AS x), R := S.RECURSE(SELECT PREV[x] / 4 AS x MAX_LEVEL 2) "
     "SELECT "
     "R[1][x] AS a, R[2][x] AS b, R[3][x] AS c",
     LanguageEnum::DUCKDB,
     {{Value(2.0), Value(0.5), Value(0.125)}},
     {}},
    {"recurse iterative body adding digits to an integer seed field at every level",
     "WITH S := ROW(1 AS x), R := S.RECURSE(SELECT PREV[x] * 0.5 AS x MAX_LEVEL 2) SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    {"recurse iterative body output adding digits once a seed field has a fraction",
     "WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 0.5 AS n, PREV[n] * 1.5 AS k "
     "MAX_LEVEL 2) SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    {"recurse walk body adding digits to an integer seed field at every level",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 1 AS w), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS id, PREV[w] * 0.5 AS w "
     "VIA id BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, R "
     "FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2)))",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    // A widened decimal field is a DECIMAL(38, s) column: a value that grows from level to
    // level (to 10.50, 102.5, 101.75) overflowed the type computed over the seed's value
    // (DECIMAL(3,2): Casting value "10.00" failed).
    {"recurse iterative body growing a widened decimal seed field past its first type",
     "WITH S := ROW(0.5 AS n), R := S.RECURSE(SELECT PREV[n] + 0.25 AS n MAX_LEVEL 40) SELECT "
     "ARRAY_MAX(R[n]) AS m",
     LanguageEnum::DUCKDB,
     {{dec("10.50")}},
     {}},
    {"recurse iterative body growing a decimal seed field by a decimal past its first type",
     "WITH S := ROW(2.5 AS n), R := S.RECURSE(SELECT PREV[n] + 1.0 AS n MAX_LEVEL 100) SELECT "
     "ARRAY_MAX(R[n]) AS m",
     LanguageEnum::DUCKDB,
     {{dec("102.5")}},
     {}},
    {"recurse walk body growing a widened decimal seed field past its first type",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0.5 AS w), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS id, PREV[w] + 2.25 AS w "
     "VIA id BIND TO P FOLLOW C MAX_LEVEL 50) SELECT ARRAY_MAX(R[w]) AS m "
     "FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY("
     "ROW(1, 2), ROW(2, 3), ROW(3, 4), ROW(4, 5), ROW(5, 6), ROW(6, 7), ROW(7, 8), "
     "ROW(8, 9), ROW(9, 10), ROW(10, 11), ROW(11, 12), ROW(12, 13), ROW(13, 14), ROW(14, 15), "
     "ROW(15, 16), ROW(16, 17), ROW(17, 18), ROW(18, 19), ROW(19, 20), ROW(20, 21), ROW(21, 22), "
     "ROW(22, 23), ROW(23, 24), ROW(24, 25), ROW(25, 26), ROW(26, 27), ROW(27, 28), ROW(28, 29), "
     "ROW(29, 30), ROW(30, 31), ROW(31, 32), ROW(32, 33), ROW(33, 34), ROW(34, 35), ROW(35, 36), "
     "ROW(36, 37), ROW(37, 38), ROW(38, 39), ROW(39, 40), ROW(40, 41), ROW(41, 42), ROW(42, 43), "
     "ROW(43, 44), ROW(44, 45), ROW(45, 46)))",
     LanguageEnum::DUCKDB,
     {{dec("101.75")}},
     {}},
    // Over the widened columns each output keeps its column's whole type, nested ones too
    // (an array or a row of PREV[x] * 1.5 gained a digit at every level and was cut: 3.8 for
    // 3.75), and a body that no longer compiles over them is refused as the field's change.
    {"recurse iterative body array output adding digits once a seed field has a fraction",
     "WITH S := ROW(2 AS x), R := S.RECURSE(SELECT PREV[x] + 0.5 AS x, ARRAY(PREV[x] * 1.5) AS c "
     "MAX_LEVEL 2) SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    {"recurse iterative body row output adding digits once a seed field has a fraction",
     "WITH S := ROW(2 AS x), R := S.RECURSE(SELECT PREV[x] + 0.5 AS x, ROW(PREV[x] * 1.5 AS v) AS "
     "c MAX_LEVEL 2) SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    {"recurse walk body array output adding digits once a seed field has a fraction",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 2 AS w), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS id, PREV[w] + 0.5 AS w, "
     "ARRAY(PREV[w] * 1.5) AS c VIA id BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, R "
     "FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3)))",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    {"recurse iterative body coalescing a widened seed field with an integer",
     "WITH S := ROW(CAST(NULL AS BIGINT) AS x), R := S.RECURSE(SELECT COALESCE(PREV[x], 1) + 0.5 "
     "AS x MAX_LEVEL 2) SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    {"recurse iterative body comparing a widened seed field with a decimal",
     "WITH S := ROW(CAST(2 AS INTEGER) AS w), R := S.RECURSE(SELECT PREV[w] / 4 AS w WHILE PREV[w] > 0.1 "
     "MAX_LEVEL 5) SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    {"recurse iterative body output typed from a widened seed field",
     "WITH S := ROW(CAST(2 AS INTEGER) AS x), R := S.RECURSE(SELECT PREV[x] / 4 AS x, PREV[x] * 2 "
     "AS k "
     "MAX_LEVEL 2) SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    // A BIGINT does not keep its value in a DOUBLE.
    {"recurse iterative body dividing a bigint seed field",
     "WITH S := ROW(CAST(2 AS BIGINT) AS x), R := S.RECURSE(SELECT PREV[x] / 4 AS x MAX_LEVEL 2) "
     "SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    {"recurse iterative body adding digits to a decimal seed field",
     "WITH S := ROW(1.25 AS x), R := S.RECURSE(SELECT PREV[x] * 2.5 AS x MAX_LEVEL 2) SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    {"recurse iterative body casting a double seed field to a decimal",
     "WITH S := ROW(2.75e0 AS x), R := S.RECURSE(SELECT CAST(PREV[x] AS DECIMAL(10, 1)) + 1 AS x "
     "MAX_LEVEL 1) SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    // A decimal seed without digits after the point is an integer's value: it was refused.
    {"recurse iterative body casting a decimal seed field without a fraction to an integer",
     "WITH S := ROW(CAST(5 AS DECIMAL(10, 0)) AS x), R := S.RECURSE(SELECT CAST(PREV[x] AS "
     "BIGINT) + 1 AS x MAX_LEVEL 1) SELECT R[1][x] AS a, R[2][x] AS b",
     LanguageEnum::DUCKDB,
     {{Value(5), Value(6)}},
     {}},
    // A FLOAT keeps its value in a DOUBLE, which the check refused as losing digits after the
    // point; a DOUBLE cast to a FLOAT does lose them.
    {"recurse iterative body widening a float seed field to a double",
     "WITH S := ROW(CAST(1.5 AS FLOAT) AS x), R := S.RECURSE(SELECT CAST(PREV[x] AS DOUBLE) + "
     "1e0 AS x MAX_LEVEL 2) SELECT R[1][x] AS a, R[2][x] AS b, R[3][x] AS c",
     LanguageEnum::DUCKDB,
     {{Value(1.5), Value(2.5), Value(3.5)}},
     {}},
    {"recurse iterative body narrowing a double seed field to a float",
     "WITH S := ROW(1.1e0 AS x), R := S.RECURSE(SELECT CAST(PREV[x] AS FLOAT) AS x MAX_LEVEL 1) "
     "SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-TYPE-CHANGED"},
    // An integer keeps its value in a wider integer.
    {"recurse iterative body widening an integer seed field to a bigint",
     "WITH S := ROW(CAST(2 AS INTEGER) AS x), R := S.RECURSE(SELECT CAST(PREV[x] AS BIGINT) + "
     "3000000000 AS x MAX_LEVEL 1) SELECT R[1][x] AS a, R[2][x] AS b",
     LanguageEnum::DUCKDB,
     {{Value(2), Value(std::int64_t{3000000002})}},
     {}},
    // An index in a seed field (or in a row of an array there) has no type the body's row
    // declares: refused as such, where it read as a clause the body does not take
    // (RECURSE-BODY-CLAUSE-NOT-SUPPORTED).
    {"recurse seed holding an index",
     "WITH AR := ARRAY(ROW(1 AS k, 'a' AS v)), IX := INDEX_UNIQUE(AR BY k), T := ROW(1 AS n, "
     "IX AS ix), R := T.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL 2) SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-SEED-FIELD-TYPE-NOT-SUPPORTED"},
    {"recurse seed holding an index in an array of rows",
     "WITH AR := ARRAY(ROW(1 AS k, 'a' AS v)), IX := INDEX_UNIQUE(AR BY k), T := ROW(1 AS n, "
     "ARRAY(ROW(IX AS i)) AS ix), R := T.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL 2) SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-SEED-FIELD-TYPE-NOT-SUPPORTED"},
    // A seed field "a.b" is read as PREV[a_b]; an output a_b was a field of its own beside
    // it (NULL at level 0) while PREV[a_b] kept reading the seed's 2 (NULL, 2.5, 2.5, 2.5).
    {"recurse iterative body output named as a seed field's label",
     "WITH T := ROW(2 AS \"a.b\", 1 AS k), I := T.RECURSE(SELECT PREV[a_b] + 0.5 AS a_b, "
     "PREV[k] + 1 AS k MAX_LEVEL 3) SELECT I",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-NAME-AMBIGUOUS"},
    // A body that outputs a_b beside the seed's "a.b" without reading PREV[a_b] reads nothing
    // ambiguous: a_b is a new output, NULL at level 0, as any other.
    {"recurse iterative body output named as a seed field's label it does not read",
     "WITH T := ROW(2 AS \"a.b\", 1 AS k), I := T.RECURSE(SELECT PREV[k] + 1 AS k, "
     "PREV[k] * 10 AS a_b MAX_LEVEL 2) SELECT I",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)},
                                 {"k", Value(1)}, {"a_b", Value()}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)},
                                 {"k", Value(2)}, {"a_b", Value(10)}}),
                    Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)},
                                 {"k", Value(3)}, {"a_b", Value(20)}})})}},
     {}},
    {"recurse walk body output named as a seed field's label",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS \"d.n\"), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS id, PREV[d_n] + 1 AS d_n VIA id BIND "
     "TO P FOLLOW C MAX_LEVEL 5) SELECT K, R "
     "FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2)))",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-NAME-AMBIGUOUS"},
    // Seed fields "a.b" and a_b are both read as a_b: the previous row was packed with the key
    // a_b twice, which DuckDB refused. A body that reads neither carries both; one that reads
    // PREV[a_b] or PREV whole cannot say which it means.
    {"recurse iteration beside seed fields sharing a label",
     "WITH T := ROW(2 AS \"a.b\", 5 AS a_b, 1 AS k), I := T.RECURSE(SELECT PREV[k] + 1 AS k, "
     "PREV[k] * 3 AS a_b MAX_LEVEL 2) SELECT I",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)},
                                 {"a_b", Value(5)}, {"k", Value(1)}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)},
                                 {"a_b", Value(3)}, {"k", Value(2)}}),
                    Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)},
                                 {"a_b", Value(6)}, {"k", Value(3)}})})}},
     {}},
    {"recurse iteration reading a label two seed fields share",
     "WITH T := ROW(2 AS \"a.b\", 5 AS a_b, 1 AS k), I := T.RECURSE(SELECT PREV[k] + PREV[a_b] "
     "AS k MAX_LEVEL 2) SELECT I",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-NAME-AMBIGUOUS"},
    {"recurse iteration reading the whole row beside seed fields sharing a label",
     "WITH T := ROW(2 AS \"a.b\", 5 AS a_b, 1 AS k), I := T.RECURSE(SELECT PREV[k] + 1 AS k, "
     "PREV AS p MAX_LEVEL 2) SELECT I",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-NAME-AMBIGUOUS"},
    // A walk's PREV is its outputs' row: the output d_n starts from the seed's d_n, which the
    // body's row declared with the type of "d.n" (a text, so PREV[d_n] + 1 was refused).
    {"recurse walk beside seed fields sharing a label",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 'q' AS \"d.n\", 5 AS d_n), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS id, PREV[d_n] + 1 AS d_n VIA id BIND "
     "TO P FOLLOW C MAX_LEVEL 5) SELECT K, R[d_n] AS d "
     "FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2)))",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value(5), Value(6)})}}},
    // Where no seed field is named by the shared label, a walk's PREV row holds none of them:
    // PREV[a_b_c] was refused as no compile-time field name, or as a field the body's output
    // lacks, where it cannot tell which field it means.
    {"recurse walk reading a label two seed fields share, neither named by it",
     "WITH K := INPUT(BIGINT), P := INPUT(BIGINT), C := INPUT(BIGINT), S := ROW(K AS id, 1 AS "
     "\"a.b.c\", 2 AS \"a_b.c\"), R := S.RECURSE(SELECT STEP[C] AS id, PREV[a_b_c] + 1 AS a_b_c "
     "VIA id BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), "
     "NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2)))",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-NAME-AMBIGUOUS"},
    {"recurse walk reading into another output a label two seed fields share",
     "WITH K := INPUT(BIGINT), P := INPUT(BIGINT), C := INPUT(BIGINT), S := ROW(K AS id, 1 AS "
     "\"a.b.c\", 2 AS \"a_b.c\"), R := S.RECURSE(SELECT STEP[C] AS id, PREV[a_b_c] AS x VIA id "
     "BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := "
     "BIND_VALUES(ARRAY(ROW(1, 2)))",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-NAME-AMBIGUOUS"},
    // A seed computed over the outer row with a lambda (CARRY is a list_transform reading
    // O_CUST): inside the correlated subquery of the recursion DuckDB bound no lambda over the
    // outer column ("O_CUST" not found). The seed is computed beside the outer row.
    {"recurse from a seed carrying an outer column into its rows",
     "WITH ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, cust "
     "BIGINT FROM CSV(id,cust\n1,1\n2,2)), O_CUST := ORDS[cust], S := ROW(1 AS n, "
     "CARRY(NULLIF(O_CUST, 2) AS a INTO ARRAY[ROW(1 AS x)]) AS arr), R := S.RECURSE(SELECT "
     "PREV[n] + 1 AS n, PREV[arr] AS arr MAX_LEVEL 1) SELECT ORDER_ID, R[n] AS n, R[arr] AS a "
     "FOR ORDER_ID := BIND_VALUES(ARRAY(1, 2)) ORDER BY ORDER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value(1), Value(2)}),
       Value::list({Value::list({Value::dict({{"x", Value(1)}, {"a", Value(1)}})}),
                    Value::list({Value::dict({{"x", Value(1)}, {"a", Value(1)}})})})},
      {Value(2), Value::list({Value(1), Value(2)}),
       Value::list({Value::list({Value::dict({{"x", Value(1)}, {"a", Value()}})}),
                    Value::list({Value::dict({{"x", Value(1)}, {"a", Value()}})})})}}},
    {"recurse walk from a seed carrying an outer column into its rows",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, CARRY(NULLIF(K, 2) AS a INTO ARRAY[ROW(1 AS "
     "x)]) AS arr), P := INPUT(BIGINT), C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS "
     "id, PREV[arr] AS arr VIA id BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, R[id] AS ids, "
     "R[arr][1][1][a] AS a FOR K := BIND_VALUES(ARRAY(1, 2)), NESTED(P, C) := "
     "BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value(1), Value(2), Value(3)}), Value(1)},
      {Value(2), Value::list({Value(2), Value(3)}), Value()}}},
    // FROM-first SQL, which DuckDB reads and the tree road's reader does not, as the edges of a
    // walk: the tree road refused it (BIND-SQL-SYNTAX-ERROR) where it reads the assembled walk;
    // it keeps the text as written there, quotes and all.
    {"recurse walk over edges bound by from-first sql",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id), P := INPUT(BIGINT), C := INPUT(BIGINT), "
     "R := S.RECURSE(SELECT STEP[C] AS id VIA id BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, "
     "R[id] AS ids FOR K := BIND_VALUES(ARRAY(1, 3)), NESTED (P, C) := BIND_COLUMNS(src, dst "
     "FROM SQL(FROM (VALUES (1, 2, 'it''s'), (2, 3, 'x'), (3, 1, 'y'), (3, 4, 'z')) AS t(src, "
     "dst, s) SELECT src, dst WHERE s <> 'z')) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value(1), Value(2), Value(3), Value(1)})},
      {Value(3), Value::list({Value(3), Value(1), Value(2), Value(3)})}}},
    // An iteration carries its seed fields as columns of its recursion beside level and
    // is_cycle: seed fields of those names made two columns of one name, which DuckDB
    // refused. The body reads them from PREV; the rows hold the recursion's own.
    {"recurse iteration from a seed with fields named level and is_cycle",
     "WITH S := ROW(7 AS level, 0 AS n, TRUE AS Is_Cycle), R := S.RECURSE(SELECT PREV[n] + "
     "PREV[level] AS n WHILE PREV[is_cycle] MAX_LEVEL 2) SELECT R",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)},
                                 {"n", Value(0)}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)},
                                 {"n", Value(7)}}),
                    Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)},
                                 {"n", Value(14)}})})}},
     {}},
    // The body's query outputs its WHILE condition as RECURSE_WHILE: a seed field of that
    // name was taken for an output of it, a BOOLEAN, and refused as changing its type
    // (RECURSE-FIELD-TYPE-CHANGED).
    {"recurse iteration with a while condition from a seed with a field named recurse_while",
     "WITH S := ROW(1 AS recurse_while, 0 AS n), R := S.RECURSE(SELECT PREV[n] + "
     "PREV[recurse_while] AS n WHILE PREV[n] < 5 MAX_LEVEL 9) SELECT R[n] AS ns",
     LanguageEnum::DUCKDB,
     {{Value::list({Value(0), Value(1), Value(2), Value(3), Value(4), Value(5)})}}},
    // The column that carries a seed field level is named as no seed field is: beside seed
    // fields named __seed_level and __seed_is_cycle the CTE held two columns of each name,
    // which DuckDB refused.
    {"recurse iteration from a seed with fields named level and __seed_level",
     "WITH S := ROW(7 AS level, 3 AS __seed_level, 4 AS __seed_level_2, 0 AS n, TRUE AS "
     "is_cycle, FALSE AS __seed_is_cycle), R := S.RECURSE(SELECT PREV[n] + PREV[level] + "
     "PREV[__seed_level] AS n "
     "WHILE PREV[is_cycle] AND NOT PREV[__seed_is_cycle] MAX_LEVEL 2) SELECT R",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)},
                                 {"n", Value(0)}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)},
                                 {"n", Value(10)}}),
                    Value::dict({{"level", Value(2)}, {"is_cycle", Value(false)},
                                 {"n", Value(20)}})})}},
     {}},
    {"recurse iterative body output named level",
     "WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS Level MAX_LEVEL 2) SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-NAME-RESERVED"},
    // XORD numbers the elements of a TRANSFORM inside its inner query: a row field of that
    // name (in any letter case) is read as the field, the elements keep the array's order
    // (b, c, a were the order of the field's values) and XORD_2 numbers them.
    {"transform over rows with a field named xord",
     "SELECT ZIP(ARRAY[3, 1, 2] AS xord, ARRAY['a', 'b', 'c'] AS v).TRANSFORM(SELECT v, xord) AS r",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"v", Value("a")}, {"xord", Value(3)}}),
                    Value::dict({{"v", Value("b")}, {"xord", Value(1)}}),
                    Value::dict({{"v", Value("c")}, {"xord", Value(2)}})})}},
     {}},
    {"aggregating transform over rows with fields named Xord and xord_2",
     "WITH A := ARRAY[ROW(1 AS Xord, 5 AS xord_2), ROW(2 AS Xord, 6 AS xord_2)] SELECT "
     "A.TRANSFORM(SELECT SUM(xord) AS s, MAX(xord_2) AS m) AS r",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"s", Value(3)}, {"m", Value(6)}})})}},
     {}},
    {"recurse walk body output named is_cycle",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id), P := INPUT(BIGINT), C := INPUT(BIGINT), "
     "R := S.RECURSE(SELECT STEP[C] > 1 AS IS_CYCLE VIA id BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, R "
     "FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2)))",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-NAME-RESERVED"},
    // A seed field named with a space is declared quoted in the body's query, where it was
    // written bare and the body's query did not parse; no body output may take such a name.
    {"recurse iteration carrying a seed field named with a space",
     "WITH S := ROW(1 AS n, 2 AS \"hop count\"), R := S.RECURSE(SELECT PREV[n] + "
     "PREV[\"hop count\"] AS n MAX_LEVEL 3) SELECT R[n] AS l",
     LanguageEnum::DUCKDB,
     {{Value::list({Value(1), Value(3), Value(5), Value(7)})}}},
    {"recurse walk from a seed with a field named with a space",
     "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS \"hop count\"), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS id VIA id BIND TO P FOLLOW C "
     "MAX_LEVEL 5) SELECT K, R[id] AS ids FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := "
     "BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3)))",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value(1), Value(2), Value(3)})}}},
    // A seed field with a "." is declared a_b in the body's query; the previous row was packed
    // with the field "a.b", which the cast to the declared row read as NULL: [1, NULL, ...].
    {"recurse iteration reading a seed field named with a dot",
     "WITH S := ROW(1 AS n, 2 AS \"a.b\"), R := S.RECURSE(SELECT PREV[n] + PREV[a_b] AS n "
     "MAX_LEVEL 3) SELECT R[n] AS l",
     LanguageEnum::DUCKDB,
     {{Value::list({Value(1), Value(3), Value(5), Value(7)})}}},
    // A body output named like a constant is the body's own name, as in a TRANSFORM's inner
    // query: the constants the body's query carries leave it alone.
    {"recurse walk whose body output is named like a constant",
     "CONST n := 7; WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS n), P := INPUT(BIGINT), "
     "C := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS id, PREV[n] + 1 AS n VIA id BIND TO "
     "P FOLLOW C MAX_LEVEL 5) SELECT K, R[n] AS ns FOR K := BIND_VALUES(ARRAY(1)), "
     "NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3)))",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value(0), Value(1), Value(2)})}}},
    {"recurse body output named with a space",
     "WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n, PREV[n] * 2 AS \"two x\" "
     "MAX_LEVEL 2) SELECT R",
     LanguageEnum::DUCKDB, {}, "RECURSE-FIELD-NAME-INVALID"},
    // A macro over a macro call of the same input: the argument of the inner call is a
    // formula of the outer call's context, so the outer pair reaches it. B1 is
    // (A + 1) * 10 + 1; M1(7) puts 7 in place of A there, inner argument included (the outer
    // pair was lost: 71 read A as 7 in B0 alone, 21 read A as 1 in the argument).
    {"macro over a call of another macro of the same input",
     "WITH A := 1, B0 := A * 10 + 1, M0 := MACRO(B0 USING A), B1 := M0(A + 1), "
     "M1 := MACRO(B1 USING A), X := M1(7) SELECT X",
     LanguageEnum::DUCKDB,
     {{Value(81)}},
     {}},
    {"macro over a formula of a macro call of the same input, beside that call",
     "WITH A := 1, B0 := A * 10 + 1, M0 := MACRO(B0 USING A), B1 := M0(A + 1), B2 := B1 + 0, "
     "M1 := MACRO(B2 USING A), X := M1(7) SELECT X, B1, B2",
     LanguageEnum::DUCKDB,
     {{Value(81), Value(21), Value(21)}},
     {}},
    // 25 macros deep: (7 + 300) * 10 + 1; the expansion left a VARIANT unexpanded.
    {"chain of 25 macros each over a call of the previous one", kMacroChain.c_str(),
     LanguageEnum::DUCKDB, {{Value(3071)}}, {}},
    // Each GREATEST and LEAST writes its operands twice (beside the NULL guard): nested in one
    // another they are columns of their own, and a NULL still gives NULL through the chain.
    {"chains of nested GREATEST and LEAST", kNestedMinMaxChains.c_str(), LanguageEnum::DUCKDB,
     {{Value(-5), Value(15), Value(0)},
      {Value(3), Value(15), Value(3)},
      {Value(40), Value(40), Value(40)},
      {Value(200), Value(200), Value(100)},
      {Value(), Value(), Value()}},
     {}},
    // An argument is read in the caller's context, not under the other arguments' pairs:
    // C + 1 is 3 here, not 5 + 1.
    {"macro argument that reads another input of the same call",
     "WITH A := 1, C := 2, B := A * 10 + C, N := MACRO(B USING A, C), X := N(C + 1, 5) "
     "SELECT X, B",
     LanguageEnum::DUCKDB,
     {{Value(35), Value(12)}},
     {}},
    // Arguments that are macro calls themselves: M0(A) computes B0 again (the base was read
    // back as the macro's FEATURE reference, a copy then multiplied a FEATURE), and an inner
    // call as an outer argument is read in the caller's context.
    {"macro arguments that are macro calls",
     "WITH A := 1, B0 := A * 10 + 1, M0 := MACRO(B0 USING A), B1 := M0(A + 1), "
     "M1 := MACRO(B1 USING A), W := M0(A), X := M0(M0(A)), Y := M1(M0(2)), Z := M1(W) "
     "SELECT X, Y, Z",
     LanguageEnum::DUCKDB,
     {{Value(111), Value(221), Value(121)}},
     {}},
    // Inputs swapped by the inner call: below it A is the outer C (4) and C the outer A (3).
    {"macro over a call that swaps the inputs of another macro",
     "WITH A := 1, C := 2, B := A * 10 + C, N := MACRO(B USING A, C), B1 := N(C, A), "
     "M1 := MACRO(B1 USING A, C), X := M1(3, 4) SELECT X, B1",
     LanguageEnum::DUCKDB,
     {{Value(43), Value(21)}},
     {}},
    // U is written outside H2, so H2's pair B -> 3 does not reach it: V1 is U + 3 with U = 200.
    {"replacement read outside an inner variant's pairs",
     "WITH A := 1, B := 2, H := A + B, H2 := VARIANT(H REPLACING B WITH 3), G := H2 + 0, "
     "U := B * 100, V1 := VARIANT(G REPLACING A WITH U) SELECT V1, G",
     LanguageEnum::DUCKDB,
     {{Value(203), Value(4)}},
     {}},
    {"nested macro calls over a bound input",
     "WITH A := INPUT(BIGINT), B0 := A * 10 + 1, M0 := MACRO(B0 USING A), B1 := M0(A + 1), "
     "M1 := MACRO(B1 USING A), X := M1(A * 2), Y := M1(7) SELECT A, X, Y, B1 "
     "FOR A := BIND_VALUES(ARRAY(1, 2)) ORDER BY A",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(31), Value(81), Value(21)}, {Value(2), Value(51), Value(81), Value(31)}},
     {}},
    // A FEATURE 'n' literal names a feature for the functions that read a name; inside an
    // array it would need a SQL type no database has (the tree road stopped on the type).
    {"array of a feature reference literal", "SELECT ARRAY(FEATURE '1 month 2 days') AS a",
     LanguageEnum::TRINO,
     {},
     "TYPE-FEATURE-REFERENCE-IN-SQL"},
    // A VARIANT whose base reads the VARIANT itself: each pass read its pairs in a new scope,
    // so the walk over the variants never ended.
    {"variant whose base reads the variant", "WITH A := 1, R := 5, B := VARIANT(B * 2 REPLACING A "
     "WITH R), W := VARIANT(B REPLACING A WITH 7) SELECT B, W",
     LanguageEnum::DUCKDB,
     {},
     "FEATURE-SELF-REFERENCE"},
    // Written as a value it was a quoted column that no stage holds.
    {"feature reference literal as a value", "WITH X := 1 SELECT FEATURE 'X' AS a",
     LanguageEnum::DUCKDB,
     {},
     "TYPE-FEATURE-REFERENCE-IN-SQL"},
    // The fields read from STEP are taken from the body's parse: a comment in the brackets or
    // before the field, or the row's name quoted, once left the field out of the STEP row.
    {"recurse walk reading STEP with a comment in its brackets",
     kRecurseStepCommentInBrackets.c_str(), LanguageEnum::DUCKDB, kRecurseWalkRows, {}},
    {"recurse walk reading STEP with a comment before the field",
     kRecurseStepCommentBeforeField.c_str(), LanguageEnum::DUCKDB, kRecurseWalkRows, {}},
    {"recurse walk reading STEP with a line comment before the field",
     kRecurseStepLineCommentBeforeField.c_str(), LanguageEnum::DUCKDB, kRecurseWalkRows, {}},
    {"recurse walk reading STEP quoted in brackets", kRecurseStepQuoted.c_str(),
     LanguageEnum::DUCKDB, kRecurseWalkRows, {}},
    // The WHILE condition nests past the bound that keeps a deep sub-expression as a column of
    // an earlier CTE: the recursive member, one SELECT over the previous and the step row,
    // writes that sub-expression in place (it once read the column by name, which no table of
    // the member has).
    {"recurse walk whose WHILE nests past the inlining bound", kRecurseWhileAtBound.c_str(),
     LanguageEnum::DUCKDB, kRecurseWalkRows, {}},
    // Written whole, a condition that nests further than one step of the walk can hold is
    // refused with a code, not compiled into SQL that the database rejects.
    {"recurse walk whose WHILE nests past what one step holds", kRecurseWhileTwiceBound.c_str(),
     LanguageEnum::DUCKDB, {}, "RECURSE-BODY-TOO-DEEP"},
    // Each of the 100 terms reads the copy of B0 under M0(A): written out at each reference
    // the SQL grew with terms times the copy's size; the copy read that often is a column.
    // M0(v) = -98 * (10v + 1), so X = -98 * (10 * M0(A) + 1).
    {"macro applied to a call of itself", kMacroOfItsOwnCall.c_str(), LanguageEnum::DUCKDB,
     {{Value(1), Value(1056342)}, {Value(2), Value(2016742)}},
     {}},
    // One column comes out of an array of scalars: the template road read the second target
    // as a column that the binding's table lacks.
    {"two inputs bound to an array of scalars",
     "WITH C := INPUT(BIGINT), X := INPUT(BIGINT) SELECT C, X FOR (C, X) := "
     "BIND_VALUES(ARRAY((7)))",
     LanguageEnum::DUCKDB,
     {},
     "BIND-VALUES-SCALAR-MULTIPLE-FEATURES"},
    {"listing with a long computed literal", kListingOfALongLiteral.c_str(), LanguageEnum::DUCKDB,
     {},
     "REQUEST-TOO-COMPLEX"},
    // The seed row holds no node and no text.
    {"recurse walk with a quoted text beside a deep constant", kRecurseWalkWithQuotedText.c_str(),
     LanguageEnum::DUCKDB,
     {{Value(1),
       Value::list({Value::dict({{"level", Value(0)}, {"is_cycle", Value(false)},
                                 {"node", Value()}, {"lit", Value()}, {"depth", Value(0)}}),
                    Value::dict({{"level", Value(1)}, {"is_cycle", Value(false)},
                                 {"node", Value(2)}, {"lit", Value("say \"STEP\" or \"PREV\"")},
                                 {"depth", Value(1)}})})}},
     {}},
    // Anywhere a reference literal would become a value of the SQL it is refused; the
    // template road wrote it as the bare name, a column that no stage holds.
    {"field reference literal in a row", "SELECT ROW(FIELD 'x' AS f) AS r",
     LanguageEnum::DUCKDB,
     {},
     "TYPE-FEATURE-REFERENCE-IN-SQL"},
    {"feature reference literal in a row on trino", "WITH A := 1 SELECT ROW(FEATURE 'A' AS f) AS r",
     LanguageEnum::TRINO,
     {},
     "TYPE-FEATURE-REFERENCE-IN-SQL"},
    {"field reference literal as a case result", "SELECT CASE WHEN TRUE THEN FIELD 'x' END AS r",
     LanguageEnum::DUCKDB,
     {},
     "TYPE-FEATURE-REFERENCE-IN-SQL"},
    {"field reference literals in coalesce", "SELECT COALESCE(FIELD 'x', FIELD 'y') AS r",
     LanguageEnum::DUCKDB,
     {},
     "TYPE-FEATURE-REFERENCE-IN-SQL"},
    {"feature reference literals as if results",
     "WITH A := 1, B := 2 SELECT IF(A > 0, FEATURE 'A', FEATURE 'B') AS r",
     LanguageEnum::DUCKDB,
     {},
     "TYPE-FEATURE-REFERENCE-IN-SQL"},
    {"field reference literals compared", "SELECT FIELD 'x' = FIELD 'y' AS r",
     LanguageEnum::BIGQUERY,
     {},
     "TYPE-FEATURE-REFERENCE-IN-SQL"},
    {"field reference literals compared in a filter",
     "SELECT 1 AS a WHERE FIELD 'x' = FIELD 'x'",
     LanguageEnum::DUCKDB,
     {},
     "TYPE-FEATURE-REFERENCE-IN-SQL"},
    // Each ON stage compiles its inner query from the same catalogue: the first one's
    // rewrites must leave the catalogue's features as they were for the second.
    {"two related aggregations matched on one predicate",
     "WITH CUSTOMER := ENTITY(), ORDERS_E := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMER), "
     "ORDER_ID := INPUT(BIGINT#ORDERS_E), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), "
     "ORDER_CUSTOMER := ORDERS[customer], ORDER_AMOUNT := ORDERS[amount], "
     "ALL_TOTAL := SUM(ORDER_AMOUNT), ALL_MAX := MAX(ORDER_AMOUNT), "
     "MATCHES := ORDER_CUSTOMER = CUSTOMER_ID, TOTAL := RELATED(ALL_TOTAL ON MATCHES), "
     "TOP := RELATED(ALL_MAX ON MATCHES) SELECT CUSTOMER_ID, TOTAL, TOP "
     "FOR CROSS CUSTOMER_ID := BIND_VALUES(ARRAY(1, 2, 3)), "
     "NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY CUSTOMER_ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(14), Value(9)}, {Value(2), Value(7), Value(7)},
      {Value(3), Value(), Value()}},
     {}},
    // The inner query of T holds the lookup N of a third entity: each lookup's inner compile
    // reads its own previous layer, the nested one inside the other's.
    {"a lookup whose looked-up feature is a lookup itself, beside a plain lookup",
     "WITH K := INPUT(BIGINT), K2 := INPUT(BIGINT), M := K2 * 10, J := INPUT(BIGINT), "
     "V2 := J + 1, N := RELATED(M VIA V2 BIND TO K2), V := K + 100, "
     "T := RELATED(N VIA V BIND TO J), M2 := K2 * 3, W := RELATED(M2 VIA V BIND TO K2) "
     "SELECT K, T, W FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(1020), Value(303)}, {Value(2), Value(1030), Value(306)}},
     {}},
    // A row this wide has its fields found by name through an index: names match whatever
    // their case, and a name the row lacks is still refused.
    {"fields of a wide row read by name in another case",
     "WITH R := ROW("
     "0 AS f0, 1 AS f1, 2 AS f2, 3 AS f3, 4 AS f4, 5 AS f5, 6 AS f6, 7 AS f7, 8 AS f8, 9 AS f9, "
     "10 AS f10, 11 AS f11, 12 AS f12, 13 AS f13, 14 AS f14, 15 AS f15, 16 AS f16, 17 AS f17, 18 AS f18, 19 AS f19, "
     "20 AS f20, 21 AS f21, 22 AS f22, 23 AS f23, 24 AS f24, 25 AS f25, 26 AS f26, 27 AS f27, 28 AS f28, 29 AS f29, "
     "30 AS f30, 31 AS f31, 32 AS f32, 33 AS f33, 34 AS f34, 35 AS f35, 36 AS f36, 37 AS f37, 38 AS f38, 39 AS f39"
     ") SELECT R[F39] + R[f0] + R[F17] AS x",
     LanguageEnum::DUCKDB,
     {{Value(56)}}},
    {"a field a wide row lacks",
     "WITH R := ROW("
     "0 AS f0, 1 AS f1, 2 AS f2, 3 AS f3, 4 AS f4, 5 AS f5, 6 AS f6, 7 AS f7, 8 AS f8, 9 AS f9, "
     "10 AS f10, 11 AS f11, 12 AS f12, 13 AS f13, 14 AS f14, 15 AS f15, 16 AS f16, 17 AS f17, 18 AS f18, 19 AS f19, "
     "20 AS f20, 21 AS f21, 22 AS f22, 23 AS f23, 24 AS f24, 25 AS f25, 26 AS f26, 27 AS f27, 28 AS f28, 29 AS f29, "
     "30 AS f30, 31 AS f31, 32 AS f32, 33 AS f33, 34 AS f34, 35 AS f35, 36 AS f36, 37 AS f37, 38 AS f38, 39 AS f39"
     ") SELECT R[f40] AS x",
     LanguageEnum::DUCKDB,
     {},
     "FIELD-NOT-FOUND-FOR-EXTRACT-ONE"},
    // A `||` chain in a RECURSE step is written whole in the recursive member: past what
    // DuckDB reads in one expression it is refused with a code on both roads (the tree road
    // once wrote SQL that DuckDB refused). Selected alone, the same chain is split into
    // columns and compiles at any length.
    {"recurse step field of a || chain within one step", kRecurseBarChainUnder.c_str(),
     LanguageEnum::DUCKDB, recurse_bar_chain_rows(321), {}},
    {"recurse step field of a || chain past one step", kRecurseBarChainOver.c_str(),
     LanguageEnum::DUCKDB, {}, "RECURSE-BODY-TOO-DEEP"},
    {"selected || chain of the length one step holds", kSelectBarChainUnder.c_str(),
     LanguageEnum::DUCKDB, {{Value(std::string(321, '|'))}}, {}},
    {"selected || chain longer than one step holds", kSelectBarChainOver.c_str(),
     LanguageEnum::DUCKDB, {{Value(std::string(501, '|'))}}, {}},
    // A TRANSFORM over an array the request writes (no key): an aggregate that reads no field
    // still counts the elements, and a typed empty array is a valid base.
    {"count of the elements of a literal array",
     "SELECT ZIP(ARRAY[1, 2] AS v).TRANSFORM(SELECT COUNT(*) AS n) AS t",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"n", Value(2)}})})}}},
    {"count of the rows of a literal array of rows",
     "WITH Z := ARRAY[ROW(1 AS v), ROW(2 AS v), ROW(3 AS v)] "
     "SELECT Z.TRANSFORM(SELECT COUNT(*) AS n) AS t",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"n", Value(3)}})})}}},
    {"elements of a typed empty array literal",
     "SELECT ZIP(CAST(ARRAY[] AS ARRAY(BIGINT)) AS v).TRANSFORM(SELECT v + 1 AS n) AS t, "
     "ZIP(ARRAY[]::BIGINT[] AS v).TRANSFORM(SELECT v * 2 AS m) AS u",
     LanguageEnum::DUCKDB,
     {{Value::list({}), Value::list({})}}},
    // An inner query with a total (an aggregate without GROUP BY) gives one row over an array
    // without elements, as over no rows at all: COUNT 0, SUM NULL; an empty or NULL array, bound
    // or written, keyed by its inputs or by KEY. A grouped inner query gives no row there. The
    // rows are those of a hand-written query over UNNEST of each array.
    {"transform totals over bound empty and NULL arrays",
     "WITH K := INPUT(BIGINT), V := INPUT(ARRAY(BIGINT)), EL := ZIP(V AS x), "
     "N := EL.TRANSFORM(SELECT COUNT(*) AS n), S := EL.TRANSFORM(SELECT SUM(x) AS s, COUNT(x) AS "
     "c), G := EL.TRANSFORM(SELECT x, COUNT(*) GROUP BY x AS c ORDER BY x) SELECT K, N, S, G "
     "FOR (K, V) := BIND_VALUES(ARRAY(ROW(1, CAST(ARRAY[] AS ARRAY(BIGINT))), ROW(2, ARRAY[3, 4, "
     "3]), ROW(3, CAST(NULL AS ARRAY(BIGINT))))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"n", Value(0)}})}),
       Value::list({Value::dict({{"s", Value()}, {"c", Value(0)}})}), Value::list({})},
      {Value(2), Value::list({Value::dict({{"n", Value(3)}})}),
       Value::list({Value::dict({{"s", Value(10)}, {"c", Value(3)}})}),
       Value::list({Value::dict({{"x", Value(3)}, {"c", Value(2)}}),
                    Value::dict({{"x", Value(4)}, {"c", Value(1)}})})},
      {Value(3), Value::list({Value::dict({{"n", Value(0)}})}),
       Value::list({Value::dict({{"s", Value()}, {"c", Value(0)}})}), Value::list({})}}},
    // The stage reads one array for each KEY value: a KEY that does not determine the array
    // (each row's own K under the KEY K % 2, or another input) is refused, where the rows of
    // a KEY value all got the array of any one of them.
    // Two totals of one grouping are computed together: one whose typing fails (SUM of
    // NULL) is refused with its own error, where the row of both was left untyped and the
    // request failed with the internal OUTPUT-TYPE-UNKNOWN; also inside a TRANSFORM.
    {"total of no number beside another total",
     "WITH K := INPUT(BIGINT), N := SUM(K), S := SUM(NULL) SELECT N, S FOR K := "
     "BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    {"transform total of no number beside a count",
     "WITH K := INPUT(BIGINT), V := INPUT(ARRAY(BIGINT)), T := ZIP(V AS v).TRANSFORM(SELECT "
     "COUNT(*) AS n, SUM(NULL) AS s) SELECT K, T FOR (K, V) := BIND_VALUES(ARRAY(ROW(1, "
     "ARRAY[3, 4, 3])))",
     LanguageEnum::DUCKDB, {}, "FUNCTION-NOT-NUMERIC"},
    // A literal base names no feature: it is refused as no array of rows, where reading it as
    // a name failed with the internal EXPR-NOT-AN-IDENTIFIER.
    {"transform of a NULL", "SELECT NULL.TRANSFORM(SELECT 1 AS x) AS t", LanguageEnum::DUCKDB,
     {}, "TRANSFORM-WRONG-TYPE"},
    // A lookup through what is no index, or through a formula that gives one, is refused
    // by the type rule, where the rewrite that reads the index's array failed on it with
    // the internal PARAM-NOT-FOUND or EXPR-NOT-AN-IDENTIFIER.
    {"lookup by key through a NULL feature",
     "WITH A := ARRAY[ROW(1 AS k, 'a' AS v)], I := NULL SELECT ELEMENT_AT_KEY(I, 2) AS two",
     LanguageEnum::DUCKDB, {}, "INDEX-WRONG-TYPE"},
    {"lookup by key through a NULL", "SELECT ELEMENT_AT_KEY(NULL, 2) AS two",
     LanguageEnum::DUCKDB, {}, "INDEX-WRONG-TYPE"},
    {"lookup by key through a formula giving an index",
     "WITH A := ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS v)], I := INDEX_UNIQUE(A BY k), "
     "J := IF(TRUE, I, I) SELECT ELEMENT_AT_KEY(J, 2) AS two",
     LanguageEnum::DUCKDB, {}, "INDEX-ARRAY-NOT-KNOWN"},
    // An empty quoted name ("") names nothing: it is refused where it is written, where it
    // reached the dependency walk as the internal DEPENDENCY-EMPTY.
    {"empty name in an ARRAY_MERGE condition",
     "SELECT ARRAY_MERGE(ARRAY[ROW(1 AS a)], ARRAY[ROW(10 AS b)] ON a = 1 AND b = \"\") AS m",
     LanguageEnum::DUCKDB, {}, "INVALID-FEATURE-NAME-TO-SELECT"},
    {"empty name of a selected feature", "SELECT 1 AS \"\"", LanguageEnum::DUCKDB, {},
     "INVALID-FEATURE-NAME-TO-SELECT"},
    // An inner total that reads an imported value of the outer rows (a key) gives each key its
    // own result over an array without elements or NULL: the totals over no element beside
    // that key's value. It was refused. An inner query that selects the elements gives no
    // row over none.
    {"transform total reading a row import over empty and null arrays",
     "WITH K := INPUT(BIGINT), Z := K * 10, ARR := IF(K = 2, CAST(ARRAY[] AS ARRAY(ROW(a "
     "BIGINT))), IF(K = 3, CAST(NULL AS ARRAY(ROW(a BIGINT))), ARRAY[ROW(K AS a), ROW(5 AS a)])), "
     "T := TRANSFORM(ARR USING (SELECT COUNT(*) + Z AS n, SUM(a) + Z AS s, COUNT(*) FILTER "
     "(WHERE a < Z) AS f) WITH (IMPORT = ARRAY[FEATURE 'Z'])) SELECT K, T FOR K := "
     "BIND_VALUES(ARRAY(1, 2, 3, NULL(BIGINT))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"n", Value(12)}, {"s", Value(16)}, {"f", Value(2)}})})},
      {Value(2), Value::list({Value::dict({{"n", Value(20)}, {"s", Value()}, {"f", Value(0)}})})},
      {Value(3), Value::list({Value::dict({{"n", Value(30)}, {"s", Value()}, {"f", Value(0)}})})},
      {Value(), Value::list({Value::dict({{"n", Value()}, {"s", Value()}, {"f", Value(0)}})})}},
     {}},
    {"transform of elements beside a total and a row import over an empty array",
     "WITH K := INPUT(BIGINT), Z := K * 10, ARR := IF(K = 2, CAST(ARRAY[] AS ARRAY(ROW(a "
     "BIGINT))), ARRAY[ROW(K AS a)]), T := TRANSFORM(ARR USING (SELECT a + SUM(a) + Z AS s) WITH "
     "(IMPORT = ARRAY[FEATURE 'Z'])) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"s", Value(12)}})})}, {Value(2), Value::list({})}},
     {}},
    // An inner query whose rows are the elements beside a total (a * 100 + SUM(a)) packs them
    // in the elements' order, with keys or without: the packing ordered only the rows of an
    // inner query without aggregates, so that they came in any order.
    {"transform of elements beside their total keeps their order",
     "WITH A := ARRAY[ROW(3 AS a), ROW(1 AS a), ROW(4 AS a), ROW(1 AS a), ROW(5 AS a), ROW(9 AS "
     "a), ROW(2 AS a), ROW(6 AS a)], T := TRANSFORM(A USING (SELECT a * 100 + SUM(a) AS s)) "
     "SELECT T",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"s", Value(331)}}), Value::dict({{"s", Value(131)}}),
                    Value::dict({{"s", Value(431)}}), Value::dict({{"s", Value(131)}}),
                    Value::dict({{"s", Value(531)}}), Value::dict({{"s", Value(931)}}),
                    Value::dict({{"s", Value(231)}}), Value::dict({{"s", Value(631)}})})}},
     {}},
    {"transform by key of elements beside their total keeps their order",
     "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS a), ROW(1 AS a), ROW(4 AS a), ROW(1 AS a), "
     "ROW(5 AS a), ROW(9 AS a), ROW(2 AS a), ROW(6 AS a)], T := TRANSFORM(A USING (SELECT a * "
     "100 + SUM(a) + K AS s) WITH (IMPORT = ARRAY[FEATURE 'K'])) SELECT K, T FOR K := "
     "BIND_VALUES(ARRAY(3))",
     LanguageEnum::DUCKDB,
     {{Value(3),
       Value::list({Value::dict({{"s", Value(334)}}), Value::dict({{"s", Value(134)}}),
                    Value::dict({{"s", Value(434)}}), Value::dict({{"s", Value(134)}}),
                    Value::dict({{"s", Value(534)}}), Value::dict({{"s", Value(934)}}),
                    Value::dict({{"s", Value(234)}}), Value::dict({{"s", Value(634)}})})}},
     {}},
    // Beside a total, an aggregate with a GROUP BY of its own gives one row per group: over an
    // array without elements there is none, as without the row import.
    {"transform of groups beside a total and a row import over an empty array",
     "WITH K := INPUT(BIGINT), Z := K * 10, ARR := IF(K = 2, CAST(ARRAY[] AS ARRAY(ROW(a "
     "BIGINT))), ARRAY[ROW(K AS a)]), T := TRANSFORM(ARR USING (WITH c := COUNT(*) GROUP BY a, "
     "t := SUM(a) SELECT a, c + t + Z AS s) WITH (IMPORT = ARRAY[FEATURE 'Z'])) SELECT K, T FOR "
     "K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"a", Value(1)}, {"s", Value(12)}})})},
      {Value(2), Value::list({})}},
     {}},
    {"transform total reading a row import over elements with a field named xelement",
     "WITH K := INPUT(BIGINT), ARR := IF(K = 2, CAST(ARRAY[] AS ARRAY(ROW(xelement BIGINT))), "
     "ARRAY[ROW(K AS xelement)]), T := TRANSFORM(ARR USING (SELECT COUNT(*) + K AS n) WITH "
     "(IMPORT = ARRAY[FEATURE 'K'])).UNWRAP_ONE() SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2)) "
     "ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2)}, {Value(2), Value(2)}},
     {}},
    {"transform total filtered by a row import over a group's array",
     "WITH K := INPUT(BIGINT), G := K % 2, LA := ARRAY_AGG(ROW(K AS a)) GROUP BY G, Z := K, "
     "T := TRANSFORM(LA USING (SELECT COUNT(*) FILTER (WHERE a <= Z) AS n) WITH (IMPORT = "
     "ARRAY[FEATURE 'Z'])).UNWRAP_ONE() SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY "
     "K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(1)}, {Value(2), Value(1)}, {Value(3), Value(2)}},
     {}},
    {"transform keyed coarser than its array",
     "WITH K := INPUT(BIGINT), G := K % 2, A := ARRAY[ROW(K AS v)], T := TRANSFORM(A USING "
     "(SELECT SUM(v) AS s) WITH (KEY = G)) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4))",
     LanguageEnum::DUCKDB, {}, "TRANSFORM-KEY-COARSER-THAN-ARRAY"},
    {"transform keyed by an input its array does not read",
     "WITH K := INPUT(BIGINT), J := INPUT(BIGINT), A := ARRAY[ROW(J AS v)], T := TRANSFORM(A "
     "USING (SELECT SUM(v) AS s) WITH (KEY = K)) SELECT K, J, T FOR (K, J) := "
     "BIND_VALUES(ARRAY(ROW(1, 5), ROW(1, 6)))",
     LanguageEnum::DUCKDB, {}, "TRANSFORM-KEY-COARSER-THAN-ARRAY"},
    {"transform keyed finer than its array",
     "WITH K := INPUT(BIGINT), G := K % 2, A := ARRAY[ROW(G AS v), ROW(5 AS v)], T := TRANSFORM("
     "A USING (SELECT SUM(v) AS s) WITH (KEY = K)).UNWRAP_ONE() SELECT K, T FOR K := "
     "BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(6)}, {Value(2), Value(5)}},
     {}},
    {"transform total by KEY over an empty array",
     "WITH K := INPUT(BIGINT), G := K % 2, ARR := IF(G = 0, CAST(ARRAY[] AS ARRAY(ROW(a BIGINT))), "
     "ARRAY[ROW(G AS a), ROW(G * 10 AS a)]), T := TRANSFORM(ARR USING (SELECT COUNT(*) AS n, "
     "SUM(a) AS s) WITH (KEY = G)) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"n", Value(2)}, {"s", Value(11)}})})},
      {Value(2), Value::list({Value::dict({{"n", Value(0)}, {"s", Value()}})})},
      {Value(3), Value::list({Value::dict({{"n", Value(2)}, {"s", Value(11)}})})}}},
    // The key of a TRANSFORM (here the input V it reads) named like a field of its rows (v)
    // is XOUTER_V inside the inner query: the aggregate groups by it, not by the field, so
    // each array gets one total, as a hand-written SUM over UNNEST(V) gives.
    {"transform keyed by an input named like a row field",
     "WITH K := INPUT(BIGINT), V := INPUT(ARRAY(BIGINT)), T := ZIP(V AS v).TRANSFORM(SELECT "
     "COUNT(*) AS n, SUM(v) AS s) SELECT K, T FOR (K, V) := BIND_VALUES(ARRAY(ROW(1, ARRAY[3, 4, "
     "3]), ROW(2, ARRAY[5]))) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict({{"n", Value(3)}, {"s", Value(10)}})})},
      {Value(2), Value::list({Value::dict({{"n", Value(1)}, {"s", Value(5)}})})}}},
    {"transform total over a typed empty array literal",
     "SELECT ZIP(CAST(ARRAY[] AS ARRAY(BIGINT)) AS v).TRANSFORM(SELECT COUNT(*) AS n, SUM(v) AS s) "
     "AS t",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"n", Value(0)}, {"s", Value()}})})}}},
    // Names with a full stop are no plain identifiers: the columns still carry them.
    {"selected features named with a full stop",
     "WITH O.ID := INPUT(BIGINT), O.V := O.ID * 2 SELECT O.ID, O.V "
     "FOR O.ID := BIND_VALUES(ARRAY(1, 2)) ORDER BY O.ID",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2)}, {Value(2), Value(4)}}},
    // A filter on a feature moved into the stage that computes it: the feature's own
    // comparison or NOT stands as the left side of IS NOT NULL, in parentheses, or DuckDB
    // refuses the text (a IS NOT DISTINCT FROM b IS NOT NULL) or reads NOT a = b IS NOT NULL
    // as a NOT over the whole test (the rows are those of the filter written by hand).
    {"is not null over a null-safe comparison moved into its stage",
     "WITH K := INPUT(BIGINT), D := K DISPLAYS AS 2 SELECT K, D "
     "FOR K := BIND_VALUES(ARRAY(1, 2)) WHERE D IS NOT NULL ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(false)}, {Value(2), Value(true)}},
     {}},
    {"is not null over a negated comparison moved into its stage",
     "WITH K := INPUT(BIGINT), D := NOT (K = 2) SELECT K, D "
     "FOR K := BIND_VALUES(ARRAY(1, 2)) WHERE D IS NOT NULL ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(true)}, {Value(2), Value(false)}},
     {}},
    // A filter on a row feature and on an aggregate: each order's row passes through the
    // grouping stage with its region's total, and the filter keeps rows once the total is
    // computed (the rows are those of a windowed SUM and the filter written by hand).
    {"filter on a row field and an aggregate after the grouping stage",
     "WITH C := INPUT(BIGINT), CS := INLINE_COLUMNS(id BIGINT BIND TO C, region VARCHAR "
     "FROM CSV(id,region\n1,north\n2,south)), C_REGION := CS[region], O := INPUT(BIGINT), "
     "OS := INLINE_COLUMNS(id BIGINT BIND TO O, customer BIGINT, amount BIGINT "
     "FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9\n13,2,1)), O_CUST := OS[customer], "
     "AMOUNT := OS[amount], REGION := RELATED(C_REGION VIA O_CUST), TOTAL := SUM(AMOUNT) "
     "GROUP BY REGION SELECT O, REGION, TOTAL FOR O := BIND_VALUES(ARRAY(10, 11, 12, 13)) "
     "WHERE AMOUNT > 2 AND TOTAL IS NOT NULL ORDER BY O",
     LanguageEnum::DUCKDB,
     {{Value(10), Value("north"), Value(14)},
      {Value(11), Value("south"), Value(8)},
      {Value(12), Value("north"), Value(14)}},
     {}},
    // A source's SQL text is read into a tree and written back: DuckDB's LPAD, LEN and
    // CONTAINS over texts and ORDER BY ALL keep their meaning at every level (the rows are
    // those of the source query run alone).
    {"source sql with duckdb spellings read back",
     "WITH K := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO K, v VARCHAR FROM "
     "SQL(SELECT a AS id, LPAD(b, 4, '*') || CAST(LEN(b) AS VARCHAR) || CAST(CONTAINS(b, 'x') "
     "AS VARCHAR) AS v FROM (VALUES (1, 'xy'), (2, 'z')) t(a, b) ORDER BY ALL)), V := S[v] "
     "SELECT K, V FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("**xy2true")}, {Value(2), Value("***z1false")}},
     {}},
    // The variable of a list comprehension in a source's SQL names the elements, not the
    // source's column of the same name, when the levels qualify the columns.
    {"source sql comprehension whose variable is also a column",
     "WITH K := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO K, v VARCHAR FROM "
     "SQL(SELECT id, CAST([x * 2 FOR x IN arr IF x > 1] AS VARCHAR) AS v FROM (SELECT 1 AS id, "
     "[1, 2, 3] AS arr, 10 AS x) s)), V := S[v] SELECT K, V FOR K := BIND_VALUES(ARRAY(1))",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("[4, 6]")}},
     {}},
    // A recursive CTE of a source's SQL names its columns in its alias: the list stays when
    // the CTE is renamed (the rows are those of the source query run alone).
    {"source sql recursive cte with a column list",
     "WITH K := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO K, v BIGINT FROM "
     "SQL(WITH RECURSIVE t(k, v) AS (SELECT 1, 10 UNION ALL SELECT k + 1, v * 2 FROM t "
     "WHERE k < 3) SELECT k AS id, v FROM t)), V := S[v] "
     "SELECT K, V FOR K := BIND_VALUES(ARRAY(1, 3, 4)) ORDER BY K",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(10)}, {Value(3), Value(40)}, {Value(4), Value()}},
     {}},
    // A date difference whose unit is a feature counts in the unit the feature holds, not in
    // one named after the feature: DAY holding 'month' counts month boundaries, and a NULL
    // unit gives NULL.
    {"date difference in a unit held by a feature",
     "WITH DAY := INPUT(VARCHAR), A := DATE '2024-03-22', B := TIMESTAMP '2024-01-15 10:00:00' "
     "SELECT DAY, DATE_DIFF(A, B, DAY) AS R, DATE_DIFF(A, B, NULL::VARCHAR) AS N "
     "FOR DAY := BIND_VALUES(ARRAY('month', 'day', NULL::VARCHAR)) ORDER BY DAY",
     LanguageEnum::DUCKDB,
     {{Value("day"), Value(67), Value()},
      {Value("month"), Value(2), Value()},
      {Value(), Value(), Value()}},
     {}},
    // A NULL amount, or on the tree road a NULL unit, added to a date gives NULL, as adding
    // NULL does, not an error or the date unmoved.
    {"date plus a null amount",
     "WITH N := INPUT(BIGINT), A := DATE '2024-03-22' "
     "SELECT N, CAST(DATE_ADD(A, 'day', N) AS VARCHAR) AS D, "
     "CAST(DATE_ADD(TIMESTAMP '2024-03-22 10:00:00', 'hour', N) AS VARCHAR) AS T "
     "FOR N := BIND_VALUES(ARRAY(2, NULL::BIGINT)) ORDER BY N",
     LanguageEnum::DUCKDB,
     {{Value(2), Value("2024-03-24"), Value("2024-03-22 12:00:00")},
      {Value(), Value(), Value()}},
     {}},
    // A sequence is found where a run of the array's elements is the sequence, element by
    // element: [11, 2] holds no run 1, 2 and ['a,b', 'c'] no run 'b', 'c', though their
    // joined texts hold the sequence's; an empty sequence or a NULL array gives NULL.
    {"contains sequence compares elements",
     "WITH A := INPUT(BIGINT), X := ARRAY[11, A] SELECT A, CONTAINS_SEQUENCE(X, ARRAY[1, A]) AS r1, "
     "CONTAINS_SEQUENCE(ARRAY[1, 2, 1, 2, 3], ARRAY[1, A, 3]) AS r2, "
     "CONTAINS_SEQUENCE(ARRAY[1, 2, 3], ARRAY[3, A]) AS r3, "
     "CONTAINS_SEQUENCE(ARRAY['a,b', 'c'], ARRAY['b', 'c']) AS r4, "
     "CONTAINS_SEQUENCE(X, ARRAY[]::BIGINT[]) AS r5, CONTAINS_SEQUENCE(ARRAY[A], X) AS r6, "
     "CONTAINS_SEQUENCE(NULL::BIGINT[], X) AS r7 FOR A := BIND_VALUE(2)",
     LanguageEnum::DUCKDB,
     {{Value(2), Value(false), Value(true), Value(false), Value(false), Value(), Value(false),
       Value()}},
     {}},
    // DuckDB reads a format and a capture group only as constants. Held by features that
    // the query also selects (and so computes as columns), they are written out in full at
    // the call, a feature they read included; a BIGINT group is cast to DuckDB's INTEGER.
    {"constant formats held by selected features",
     "WITH F := '%Y' || '/', G := F || '%m', T := INPUT(DATE), D := DATE_FORMAT(T, G), "
     "X := STRFTIME(T, F || 'x'), Y := CAST(DATE_PARSE('2024/03', G) AS VARCHAR) "
     "SELECT F, G, D, X, Y FOR T := BIND_VALUES(ARRAY(DATE '2024-03-15'))",
     LanguageEnum::DUCKDB,
     {{Value("%Y/"), Value("%Y/%m"), Value("2024/03"), Value("2024/x"),
       Value("2024-03-01 00:00:00")}},
     {}},
    // A value the request names is the constant it holds, as a literal written in place is.
    {"named constants as formats, capture groups and delimiters",
     "WITH F := '%Y/%m', N := 2, D := ',', T := INPUT(DATE), R := DATE_FORMAT(T, F), "
     "P := CAST(DATE_PARSE('2024/03', F) AS VARCHAR), G := REGEX_EXTRACT_FIRST('a1', "
     "'([a-z])([0-9])', N), J := ARRAY_JOIN(ARRAY['a', 'b'], D) SELECT F, R, P, G, J "
     "FOR T := BIND_VALUES(ARRAY(DATE '2024-03-15'))",
     LanguageEnum::DUCKDB,
     {{Value("%Y/%m"), Value("2024/03"), Value("2024-03-01 00:00:00"), Value("1"), Value("a,b")}},
     {}},
    {"constant capture groups held by selected features",
     "WITH G := 1 + 1, H := G * 1, R := REGEX_EXTRACT_FIRST('2024-01-15', "
     "'(\\d{4})-(\\d{2})-(\\d{2})', H), A := REGEX_EXTRACT_ALL('a1b2c3', '([a-z])([0-9])', H - 1), "
     "B := REGEX_EXTRACT_FIRST('a1', '([a-z])([0-9])', CAST(2 AS BIGINT)) SELECT H, R, A, B",
     LanguageEnum::DUCKDB,
     {{Value(2), Value("01"), Value::list({Value("a"), Value("b"), Value("c")}), Value("1")}},
     {}},
    {"capture group read from an input",
     "WITH N := INPUT(BIGINT) SELECT N, REGEX_EXTRACT_FIRST('a1', '([a-z])([0-9])', N) AS r "
     "FOR N := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {},
     "REGEX-EXTRACT-FIRST-GROUP-NUM-NOT-SUPPORTED-DYNAMIC"},
    {"capture group of every match read from an input",
     "WITH N := INPUT(BIGINT) SELECT N, REGEX_EXTRACT_ALL('a1', '([a-z])([0-9])', N + 0) AS r "
     "FOR N := BIND_VALUES(ARRAY(1, 2))",
     LanguageEnum::DUCKDB,
     {},
     "REGEX-EXTRACT-ALL-GROUP-NUM-NOT-SUPPORTED-DYNAMIC"},
    {"date plus an amount in a unit held by a feature",
     "WITH U := INPUT(VARCHAR), A := DATE '2024-03-22' "
     "SELECT U, CAST(DATE_ADD(A, U, 2) AS VARCHAR) AS D "
     "FOR U := BIND_VALUES(ARRAY('month', NULL::VARCHAR)) ORDER BY U",
     LanguageEnum::DUCKDB,
     {{Value("month"), Value("2024-05-22")}, {Value(), Value()}},
     {}},
    // A unit read at run time moves by the unit it holds, an abbreviation included, on both
    // roads; the day of week it names counts from 1 = Monday to 7 = Sunday, as a literal
    // 'dow' does (2024-03-24 is a Sunday).
    // DuckDB's abbreviated units are no keywords of its INTERVAL syntax: written in the
    // interval's text, they move the date on both roads.
    {"date plus an amount in an abbreviated unit",
     "SELECT CAST(DATE_ADD(DATE '2024-01-31', 'mon', 2) AS VARCHAR) AS r1, "
     "CAST(DATE_ADD(TIMESTAMP '2024-01-31 10:30:45', 'h', -1) AS VARCHAR) AS r2, "
     "CAST(DATE_ADD(DATE '2024-01-31', 'Y', 2) AS VARCHAR) AS r3",
     LanguageEnum::DUCKDB,
     {{Value("2024-03-31"), Value("2024-01-31 09:30:45"), Value("2026-01-31")}},
     {}},
    {"timestamp minus an amount in a unit held by a feature",
     "WITH U := INPUT(VARCHAR), B := TIMESTAMP '2024-01-31 10:30:45' "
     "SELECT U, CAST(DATE_ADD(B, U, -1) AS VARCHAR) AS T "
     "FOR U := BIND_VALUES(ARRAY('month', 'y', 'hour', NULL::VARCHAR)) ORDER BY U",
     LanguageEnum::DUCKDB,
     {{Value("hour"), Value("2024-01-31 09:30:45")},
      {Value("month"), Value("2023-12-31 10:30:45")},
      {Value("y"), Value("2023-01-31 10:30:45")},
      {Value(), Value()}},
     {}},
    {"date part in a unit held by a feature",
     "WITH U := INPUT(VARCHAR), A := DATE '2024-03-24', B := TIMESTAMP '2024-03-24 10:30:45' "
     "SELECT U, DATE_PART(A, U) AS D, DATE_PART(B, U) AS T "
     "FOR U := BIND_VALUES(ARRAY('Dow', 'doy', 'hour', 'week', NULL::VARCHAR)) ORDER BY U",
     LanguageEnum::DUCKDB,
     {{Value("Dow"), Value(7), Value(7)},
      {Value("doy"), Value(84), Value(84)},
      {Value("hour"), Value(0), Value(10)},
      {Value("week"), Value(12), Value(12)},
      {Value(), Value(), Value()}},
     {}},
    // DuckDB's date_part reads epoch and julian only from a constant unit: held by a feature
    // they are extracted by name on both roads, in whole seconds and days (the BIGINT of every
    // other part), from a date, a timestamp with a fraction of a second and an interval (which
    // has no julian day: that stays DuckDB's refusal, as for a literal unit).
    {"epoch and julian date parts in a unit held by a feature",
     "WITH U := INPUT(VARCHAR), A := DATE '2024-03-24', B := TIMESTAMP '2024-03-24 10:30:45.75' "
     "SELECT U, DATE_PART(A, U) AS D, DATE_PART(B, U) AS T "
     "FOR U := BIND_VALUES(ARRAY('Epoch', 'julian', 'hour')) ORDER BY U",
     LanguageEnum::DUCKDB,
     {{Value("Epoch"), Value(1711238400), Value(1711276245)},
      {Value("hour"), Value(0), Value(10)},
      {Value("julian"), Value(2460394), Value(2460394)}},
     {}},
    {"epoch of an interval in a unit held by a feature",
     "WITH U := INPUT(VARCHAR), C := INTERVAL '1 day 2 hours' SELECT U, DATE_PART(C, U) AS I "
     "FOR U := BIND_VALUES(ARRAY('EPOCH', 'hour')) ORDER BY U",
     LanguageEnum::DUCKDB,
     {{Value("EPOCH"), Value(93600)}, {Value("hour"), Value(2)}},
     {}},
    // DuckDB extracts a literal epoch or julian as DOUBLE, with the fraction of a second or of
    // a day: both roads take them in whole seconds and days, as for a unit held by a feature,
    // before 1970 too.
    {"epoch and julian date parts in a literal unit",
     "WITH B := TIMESTAMP '2024-03-24 10:30:45.75', N := TIMESTAMP '1969-12-31 23:59:59.25', "
     "C := INTERVAL '1 day 2 hours' SELECT DATE_PART(B, 'epoch') AS be, DATE_PART(N, 'EPOCH') "
     "AS ne, DATE_PART(B, 'julian') AS bj, DATE_PART(N, 'Julian') AS nj, DATE_PART(C, 'epoch') "
     "AS ce",
     LanguageEnum::DUCKDB,
     {{Value(1711276245), Value(-1), Value(2460394), Value(2440587), Value(93600)}},
     {}},
    // Arrays named like the position, key and table of the index subqueries: each index is
    // built over the array's own rows (the last 'c' for key 1, both positions of key 1).
    {"indexes over arrays named like the index subqueries' columns",
     "WITH IDX := ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS v), ROW(1 AS k, 'c' AS v)], "
     "KEY := IDX, G := IDX, U := INDEX_UNIQUE(IDX BY k), M := INDEX_MULTI(KEY BY k), "
     "N := INDEX_UNIQUE(G BY k) SELECT ELEMENT_AT_KEY(U, 1)[v] AS A, "
     "CARDINALITY(ELEMENTS_AT_KEY(M, 1)) AS B, ELEMENT_AT_KEY(N, 2)[v] AS C",
     LanguageEnum::DUCKDB,
     {{Value("c"), Value(2), Value("b")}},
     {}},
    // An index's entries follow its keys in ascending order on both roads.
    {"unique index entries in key order",
     "WITH A := ARRAY[ROW(2 AS k, 'a' AS v), ROW(1 AS k, 'b' AS v), ROW(3 AS k, 'd' AS v), "
     "ROW(2 AS k, 'c' AS v)] SELECT CAST(INDEX_UNIQUE(A BY k) AS VARCHAR) AS R",
     LanguageEnum::DUCKDB,
     {{Value("{1=2, 2=4, 3=3}")}},
     {}},
    // A value holding an index (an array of them, a row with one) is cast to the map DuckDB
    // holds it as, where the tree road refused INDEX as a type and DuckDB the template's.
    {"indexes held in an array and in a row",
     "WITH A := ARRAY[ROW(2 AS k, 'a' AS v), ROW(1 AS k, 'b' AS v), ROW(2 AS k, 'c' AS v)] "
     "SELECT ZIP(ARRAY[INDEX_UNIQUE(A BY k)] AS r) AS Z, ROW(INDEX_MULTI(A BY k) AS i) AS W",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"r", Value::dict({{Value(1), Value(2)}, {Value(2), Value(3)}})}})}),
       Value::dict({{"i", Value::dict({{Value(1), Value::list({Value(2)})},
                                       {Value(2), Value::list({Value(1), Value(3)})}})}})}},
     {}},
    // Indexes taken inside ZIP's lambda over an array built from a bound input, where DuckDB
    // refused the grouping subqueries: a NULL key is left out, the last position and every
    // position of a repeated key are kept, and an array with no key still gives NULL.
    {"indexes taken inside a lambda",
     "WITH L := INPUT(BIGINT), A := ZIP(ARRAY[L, 2, L, NULL(BIGINT)] AS k, "
     "ARRAY['a', 'b', 'c', 'd'] AS v), N := A.TRANSFORM(SELECT k, v WHERE k > 5) "
     "SELECT L, ZIP(ARRAY[INDEX_UNIQUE(A BY k)] AS u, ARRAY[INDEX_MULTI(A BY k)] AS m, "
     "ARRAY[INDEX_MULTI(N BY k)] AS e) AS z FOR L := BIND_VALUES(ARRAY(1, 2)) ORDER BY L",
     LanguageEnum::DUCKDB,
     {{Value(1), Value::list({Value::dict(
                     {{"u", Value::dict({{Value(1), Value(3)}, {Value(2), Value(2)}})},
                      {"m", Value::dict({{Value(1), Value::list({Value(1), Value(3)})},
                                         {Value(2), Value::list({Value(2)})}})},
                      {"e", Value()}})})},
      {Value(2), Value::list({Value::dict(
                     {{"u", Value::dict({{Value(2), Value(3)}})},
                      {"m", Value::dict({{Value(2), Value::list({Value(1), Value(2), Value(3)})}})},
                      {"e", Value()}})})}},
     {}},
    // A feature named like the element or the position a lambda walks: each row holds the
    // array's own elements, never the feature's value.
    {"enumerated array beside a feature named like the lambda's element",
     "WITH X := 7, I := ARRAY[10, 20] SELECT X, ARRAY_ENUMERATE(I) AS R",
     LanguageEnum::DUCKDB,
     {{Value(7), Value::list({Value::dict({{"index", Value(1)}, {"value", Value(10)}}),
                              Value::dict({{"index", Value(2)}, {"value", Value(20)}})})}},
     {}},
    // REPEAT counts its copies without subtracting from the count: the least BIGINT as the
    // count failed on the tree road (overflow in count - 1) where the template gave [].
    {"repeat counts at the ends of BIGINT",
     "WITH N := INPUT(BIGINT) SELECT N, REPEAT('x', N) AS r "
     "FOR N := BIND_VALUES(ARRAY[-9223372036854775808, NULL(BIGINT), 0, 2]) ORDER BY N NULLS FIRST",
     LanguageEnum::DUCKDB,
     {{Value(), Value()},
      {Value(std::numeric_limits<std::int64_t>::min()), Value::list({})},
      {Value(0), Value::list({})},
      {Value(2), Value::list({Value("x"), Value("x")})}},
     {}},
    // A NULL text read as an ISO 8601 duration is NULL: every component fell back to 0 and
    // gave a zero interval. A text without components still gives the zero interval.
    {"iso 8601 durations of NULL and of texts without components",
     "WITH S := INPUT(VARCHAR), I := FROM_ISO8601_INTERVAL(S) "
     "SELECT S, I IS NULL AS n, INTERVAL_TO_MS(I) AS ms "
     "FOR S := BIND_VALUES(ARRAY[NULL(VARCHAR), 'PT1M', 'abc']) ORDER BY S NULLS FIRST",
     LanguageEnum::DUCKDB,
     {{Value(), Value(true), Value()},
      {Value("PT1M"), Value(false), Value(60000)},
      {Value("abc"), Value(false), Value(0)}},
     {}},
    // A SLICE length that is NULL gives NULL (GREATEST skips a NULL on DuckDB, so the tree
    // road gave an empty array), and a negative length gives an empty array on both roads (the
    // template's end position counted back from the end of the array).
    {"slice lengths that are NULL or negative",
     "WITH L := INPUT(BIGINT), A := ARRAY[3, 1, 2, 4, 5] "
     "SELECT L, SLICE(A, 1, L) AS s, SLICE(A, 2, L, 1) AS t, SLICE(A, -2, L) AS u "
     "FOR L := BIND_VALUES(ARRAY[NULL(BIGINT), -2, 2]) ORDER BY L NULLS FIRST",
     LanguageEnum::DUCKDB,
     {{Value(), Value(), Value(), Value()},
      {Value(-2), Value::list({}), Value::list({}), Value::list({})},
      {Value(2), Value::list({Value(3), Value(1)}), Value::list({Value(1), Value(2)}),
       Value::list({Value(4), Value(5)})}},
     {}},
    // A backward run that would pass the first element stops there: DuckDB read the end
    // computed below 1 from the end of the array again (SLICE(A, 2, 5, -1) gave [20]).
    {"backward slices past the first element",
     "WITH K := INPUT(BIGINT), A := ARRAY[10, 20, 30], B := ARRAY[1, 2, 3, 4, 5, 6] "
     "SELECT SLICE(A, 2, 5, -1) AS two, SLICE(A, 1, 3, -1) AS one, SLICE(A, 3, 5, -2) AS steps, "
     "SLICE_END(B, 5, -10, -1) AS ends, SLICE(A, 3, 9, K) AS bound, SLICE_END(B, 4, -9, K) AS bound_end "
     "FOR K := BIND_VALUE(-1)",
     LanguageEnum::DUCKDB,
     {{Value::list({Value(20), Value(10)}), Value::list({Value(10)}),
       Value::list({Value(30), Value(10)}),
       Value::list({Value(5), Value(4), Value(3), Value(2), Value(1)}),
       Value::list({Value(30), Value(20), Value(10)}),
       Value::list({Value(4), Value(3), Value(2), Value(1)})}},
     {}},
    // A start before the first element begins at the first, as on Trino: DuckDB read the
    // position below 1 from the end again (-5 of three gave [30]) or as a window over
    // positions before the array (-4 with a length of 2 gave [10] where Trino gave [10, 20]).
    // SLICE_END walks backwards from the start through the end with a negative step, and
    // gives nothing when the end lies the other way.
    {"slice_end with a negative step",
     "WITH A := ARRAY[1, 2, 3, 4, 5, 6] SELECT SLICE_END(A, 3, 1, -1) AS back, "
     "SLICE_END(A, -1, -3, -1) AS ends, SLICE_END(A, 6, 1, -2) AS steps, "
     "SLICE_END(A, 1, 3, -1) AS other_way",
     LanguageEnum::DUCKDB,
     {{Value::list({Value(3), Value(2), Value(1)}), Value::list({Value(6), Value(5), Value(4)}),
       Value::list({Value(6), Value(4), Value(2)}), Value::list({})}},
     {}},
    // A slice written without its end runs to the end of the array in its step's direction:
    // the grammar reads A[2:] and A[5: :-1], which were refused as a call of SLICE_END
    // without its end.
    {"slices without an end",
     "WITH A := ARRAY[1, 2, 3, 4, 5, 6] SELECT A[2:] AS rest, A[-2:] AS last_two, "
     "A[2: :2] AS steps, A[5: :-1] AS back, A[6: :-2] AS back_steps, A[9:] AS past, "
     "SLICE_END(A, 4) AS called",
     LanguageEnum::DUCKDB,
     {{Value::list({Value(2), Value(3), Value(4), Value(5), Value(6)}),
       Value::list({Value(5), Value(6)}), Value::list({Value(2), Value(4), Value(6)}),
       Value::list({Value(5), Value(4), Value(3), Value(2), Value(1)}),
       Value::list({Value(6), Value(4), Value(2)}), Value::list({}),
       Value::list({Value(4), Value(5), Value(6)})}},
     {}},
    // A slice with a step, or with a bound left out, inside a TRANSFORM body: the body's
    // DuckDB text is read back as a tree, which has to take each of the bracket's forms.
    {"slices with a step inside a transform",
     "WITH AR := ARRAY[ROW(ARRAY[1, 2, 3, 4, 5] AS v, 2 AS k)], "
     "T := AR.TRANSFORM(SELECT SLICE_END(v, 1, 5, 2) AS steps, SLICE(v, 2, 3, k) AS run, "
     "SLICE(v, k) AS rest, SLICE_END(v, -1, 1, -2) AS back, SLICE_END(v, 1, -2) AS ends) SELECT T",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"steps", Value::list({Value(1), Value(3), Value(5)})},
                                 {"run", Value::list({Value(2), Value(4)})},
                                 {"rest", Value::list({Value(2), Value(3), Value(4), Value(5)})},
                                 {"back", Value::list({Value(5), Value(3), Value(1)})},
                                 {"ends", Value::list({Value(1), Value(2), Value(3), Value(4)})}})})}},
     {}},
    {"slices starting before the array",
     "WITH S := INPUT(BIGINT), A := ARRAY[10, 20, 30] SELECT S, SLICE(A, S) AS r, "
     "SLICE(A, S, 2) AS l, SLICE(A, S, 3, 2) AS t, SLICE(A, S, 2, -1) AS b "
     "FOR S := BIND_VALUES(ARRAY[-5, -4, -2, NULL(BIGINT)]) ORDER BY S NULLS FIRST",
     LanguageEnum::DUCKDB,
     {{Value(), Value(), Value(), Value(), Value()},
      {Value(-5), Value::list({Value(10), Value(20), Value(30)}),
       Value::list({Value(10), Value(20)}), Value::list({Value(10), Value(30)}),
       Value::list({Value(10)})},
      {Value(-4), Value::list({Value(10), Value(20), Value(30)}),
       Value::list({Value(10), Value(20)}), Value::list({Value(10), Value(30)}),
       Value::list({Value(10)})},
      {Value(-2), Value::list({Value(20), Value(30)}), Value::list({Value(20), Value(30)}),
       Value::list({Value(20)}), Value::list({Value(20), Value(10)})}},
     {}},
    // A value written between backticks is its text on both roads: the tree road refused it
    // with FUNCTION-BUILDER-NOT-IMPLEMENTED.
    {"backtick values on both roads",
     "WITH V := INPUT(VARCHAR) SELECT V, BACKTICK_CONSTRUCTOR(V) AS b, "
     "BACKTICK_CONSTRUCTOR('it''s') AS c FOR V := BIND_VALUES(ARRAY['x', NULL(VARCHAR)]) "
     "ORDER BY V NULLS FIRST",
     LanguageEnum::DUCKDB,
     {{Value(), Value(), Value("it's")}, {Value("x"), Value("x"), Value("it's")}},
     {}},
    // DuckDB numbers the groups of a match 0 to 9: a written number outside is refused when
    // the request is compiled, where DuckDB failed the query or found no function.
    {"regex group above nine", "SELECT REGEX_EXTRACT_FIRST('abc', 'a.c', 9223372036854775807) AS r",
     LanguageEnum::DUCKDB, {}, "REGEX-EXTRACT-GROUP-OUT-OF-RANGE"},
    {"regex group below zero", "SELECT REGEX_EXTRACT_FIRST('abc', 'a.c', -3) AS r",
     LanguageEnum::DUCKDB, {}, "REGEX-EXTRACT-GROUP-OUT-OF-RANGE"},
    {"regex groups below zero", "SELECT REGEX_EXTRACT_ALL('abc', 'a.c', -3) AS r",
     LanguageEnum::DUCKDB, {}, "REGEX-EXTRACT-GROUP-OUT-OF-RANGE"},
    {"regex groups at the ends of the range",
     "SELECT REGEX_EXTRACT_FIRST('abcdefghi', '(.)(.)(.)(.)(.)(.)(.)(.)(.)', 9) AS n, "
     "REGEX_EXTRACT_ALL('abcabc', 'a.c', 0) AS z",
     LanguageEnum::DUCKDB, {{Value("i"), Value::list({Value("abc"), Value("abc")})}}, {}},
    // Every match's group past the groups of a written pattern is refused when the request is
    // compiled, where DuckDB and Trino failed the query once a row matched.
    {"regex groups past the pattern's", "SELECT REGEX_EXTRACT_ALL('abc', 'a.c', 9) AS r",
     LanguageEnum::DUCKDB, {}, "REGEX-EXTRACT-GROUP-OUT-OF-RANGE"},
    {"regex groups past the pattern's on Trino",
     "SELECT REGEX_EXTRACT_ALL('abc', '(?:a)(.)c', 2) AS r", LanguageEnum::TRINO, {},
     "REGEX-EXTRACT-GROUP-OUT-OF-RANGE"},
    // A group named by a constant is refused as the written one is, where DuckDB gave [] for
    // -3 and failed the query for a group past the pattern's, as Trino did for -3.
    {"regex groups named below zero", "WITH G := -3 SELECT REGEX_EXTRACT_ALL('abc', 'a.c', G) AS r",
     LanguageEnum::DUCKDB, {}, "REGEX-EXTRACT-GROUP-OUT-OF-RANGE"},
    {"regex groups named past the pattern's",
     "WITH G := 2 SELECT REGEX_EXTRACT_ALL('abc', 'a(.)c', G) AS r", LanguageEnum::DUCKDB, {},
     "REGEX-EXTRACT-GROUP-OUT-OF-RANGE"},
    // A group computed from constants is refused as the written one is, where DuckDB failed
    // the query (5 + 5; 1 + 1 past the pattern's one group once a row matched).
    {"regex group computed above nine",
     "SELECT REGEX_EXTRACT_FIRST('abc', 'a.c', 5 + 5) AS r", LanguageEnum::DUCKDB, {},
     "REGEX-EXTRACT-GROUP-OUT-OF-RANGE"},
    {"regex groups computed past the pattern's",
     "SELECT REGEX_EXTRACT_ALL('abc', 'a(.)c', 1 + 1) AS r", LanguageEnum::DUCKDB, {},
     "REGEX-EXTRACT-GROUP-OUT-OF-RANGE"},
    {"regex group computed above nine on Trino",
     "SELECT REGEX_EXTRACT_FIRST('abc', 'a.c', 5 + 5) AS r", LanguageEnum::TRINO, {},
     "REGEX-EXTRACT-GROUP-NOT-SUPPORTED-DIALECT"},
    {"regex group computed within the pattern's",
     "SELECT REGEX_EXTRACT_FIRST('abc', 'a(.)c', 2 - 1) AS f, "
     "REGEX_EXTRACT_ALL('abcadc', 'a(.)c', 2 - 1) AS r",
     LanguageEnum::DUCKDB, {{Value("b"), Value::list({Value("b"), Value("d")})}}, {}},
    // BigQuery keeps only the group asked for, which it reads as the other dialects do:
    // named or computed from constants as well as written.
    {"regex group named on BigQuery",
     "WITH G := 1 SELECT REGEX_EXTRACT_FIRST('abc', 'a(.)c', G) AS f", LanguageEnum::BIGQUERY,
     {}, {}},
    {"regex group computed on BigQuery",
     "SELECT REGEX_EXTRACT_ALL('abcadc', 'a(.)c', 2 - 1) AS r", LanguageEnum::BIGQUERY, {}, {}},
    {"regex group computed above nine on BigQuery",
     "SELECT REGEX_EXTRACT_FIRST('abc', 'a.c', 5 + 5) AS r", LanguageEnum::BIGQUERY, {},
     "REGEX-EXTRACT-GROUP-NOT-SUPPORTED-DIALECT"},
    // The group is read through an alias and brackets alike by the check of the request and
    // by the tree road, where DuckDB gave [] for -3 read through an alias.
    {"regex groups named through an alias below zero",
     "WITH G := -3, H := G SELECT REGEX_EXTRACT_ALL('abc', 'a(.)c', H) AS r",
     LanguageEnum::DUCKDB, {}, "REGEX-EXTRACT-GROUP-OUT-OF-RANGE"},
    {"regex group named through brackets below zero",
     "WITH G := -3, H := (G) SELECT REGEX_EXTRACT_FIRST('abc', 'a(.)c', H) AS r",
     LanguageEnum::DUCKDB, {}, "REGEX-EXTRACT-GROUP-OUT-OF-RANGE"},
    {"regex groups named through an alias past the pattern's",
     "WITH G := 2, H := G SELECT REGEX_EXTRACT_ALL('abc', 'a(.)c', H) AS r",
     LanguageEnum::DUCKDB, {}, "REGEX-EXTRACT-GROUP-OUT-OF-RANGE"},
    {"regex groups named through brackets",
     "WITH G := 1, H := (G) SELECT REGEX_EXTRACT_ALL('abcadc', 'a(.)c', H) AS r, "
     "REGEX_EXTRACT_FIRST('abc', 'a(.)c', (G)) AS f",
     LanguageEnum::DUCKDB, {{Value::list({Value("b"), Value("d")}), Value("b")}}, {}},
    {"regex groups named below zero on Trino",
     "WITH G := -3 SELECT REGEX_EXTRACT_ALL('abc', 'a.c', G) AS r", LanguageEnum::TRINO, {},
     "REGEX-EXTRACT-GROUP-NOT-SUPPORTED-DIALECT"},
    // A NULL group gives NULL: DuckDB's first match read it as no group and gave ''.
    {"regex extractions of a NULL group",
     "SELECT REGEX_EXTRACT_FIRST('abc', 'a.c', NULL(BIGINT)) AS f, "
     "REGEX_EXTRACT_ALL('abc', 'a(.)c', NULL(BIGINT)) AS a, "
     "REGEX_EXTRACT_ALL('abc', 'a(.)c', 1) AS g",
     LanguageEnum::DUCKDB, {{Value(), Value(), Value::list({Value("b")})}}, {}},
    {"regex extractions of a group named or computed NULL",
     "WITH G := NULL(BIGINT) SELECT REGEX_EXTRACT_FIRST('abc', 'a(.)c', G) AS f, "
     "REGEX_EXTRACT_FIRST('abc', 'a(.)c', G + 1) AS c, REGEX_EXTRACT_ALL('abc', 'a(.)c', G) AS a",
     LanguageEnum::DUCKDB, {{Value(), Value(), Value()}}, {}},
    // The cosine of a vector without a direction is NULL: DuckDB's list_cosine_similarity gave
    // -1, as of opposite vectors, for an all-zero one.
    {"cosine of vectors whose norm is zero",
     "WITH V := INPUT(DOUBLE) SELECT V, COSINE_SIMILARITY(ARRAY[V, 0E0], ARRAY[1E0, 0E0]) AS c, "
     "COSINE_SIMILARITY(CAST(ARRAY[] AS DOUBLE[]), CAST(ARRAY[] AS DOUBLE[])) AS m "
     "FOR V := BIND_VALUES(ARRAY[0E0, -2E0]) ORDER BY V",
     LanguageEnum::DUCKDB, {{Value(-2.0), Value(-1.0), Value()}, {Value(0.0), Value(), Value()}},
     {}},
};
// clang-format on

// Cases whose road needs a piece that is not built yet: each names what it waits for. They
// are reported as skipped, never as passed; move a case to kCases once it passes.
struct PendingCase {
  Case c;
  const char* waits_for;
};
const std::vector<PendingCase> kPendingCases = {};

constexpr SqlEmitter kEmitters[] = {SqlEmitter::SQLGLOT, SqlEmitter::JINJA};
constexpr const char* kLevels[] = {"none", "flat", "flat_collapsed", "flat_collapsed_pruned",
                                   "flat_collapsed_opt"};

class EndToEnd : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { translator::install_feature_model_hooks(); }
};

Outcome compile(const Case& c, SqlEmitter emitter, const char* level) {
  return compile_request(c.query, c.language, emitter, level, c.reference);
}

TEST_P(EndToEnd, CompilesAndRunsAtEveryLevelWithBothEmitters) {
  const Case& c = GetParam();
  for (SqlEmitter emitter : kEmitters) {
    for (const char* level : kLevels) {
      if (c.emitter_only && *c.emitter_only != emitter) continue;
      SCOPED_TRACE(std::string(shared::enum_value(emitter)) + " " + level);
      Outcome out = compile(c, emitter, level);
      if (c.error) {
        EXPECT_EQ(out.error, c.error);
        continue;
      }
      ASSERT_FALSE(out.error) << *out.error;
      const Value* sql = testing_support::default_query_sql(out.response);
      ASSERT_TRUE(sql) << "no SQL in the response";
      // A missing template is an error of the compilation, never text in its SQL.
      EXPECT_EQ(sql->as_str().find("[*** TEMPLATE NOT AVAILABLE FOR"), std::string::npos)
          << sql->as_str();
      // DuckDB prepares the SQL (BigQuery and DataFusion texts go to the parser check).
      const std::optional<std::string> refusal = testing_support::compiled_sql_refusal(
          c.language, std::string(c.name) + " [" + std::string(shared::enum_value(emitter)) + "]",
          sql->as_str());
      ASSERT_FALSE(refusal) << *refusal << "\n" << sql->as_str();
      if (c.language != LanguageEnum::DUCKDB) continue;
      db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
      db::QueryResult result = duck.query(sql->as_str());
      EXPECT_EQ(result.rows, c.rows) << sql->as_str();
      // A client reads each column by the name the answer reports for it.
      std::vector<std::string> reported;
      const Value* answer = testing_support::default_answer(out.response);
      const Value* outputs = answer ? answer->as_dict().find("query_outputs") : nullptr;
      if (outputs != nullptr) {
        for (const Value& column : outputs->items()) {
          reported.emplace_back(column.items()[0].as_str());
        }
      }
      std::vector<std::string> named;
      for (const db::Column& column : result.columns) named.push_back(column.name);
      EXPECT_EQ(named, reported) << sql->as_str();
    }
  }
}

// DataFusion has no IF, SLICE_END, ANY_VALUE, COUNT_IF, MAX_BY or MIN_BY: on both roads a
// request that uses them (or folds a FILTER into its values) is written with CASE WHEN and
// the functions DataFusion has, where the template road wrote the names themselves. The
// texts go to the parser check.
TEST(DataFusionTexts, CallOnlyFunctionsDataFusionHasOnBothRoads) {
  const char* const requests[] = {
      "WITH X := INPUT(BIGINT) SELECT IF(X > 1, 'a', 'b') AS r, IF(X > 2, 5) AS s "
      "FOR X := BIND_VALUE(2)",
      "WITH A := ARRAY[1, 2, 3, 4, 5, 6] SELECT SLICE_END(A, 2, 4) AS r, "
      "SLICE_END(A, 3, 1, -1) AS b",
      "SELECT ZIP(ARRAY[1, 2, 3] AS v, ARRAY[3, 1, 2] AS k).TRANSFORM(SELECT SUM(v) FILTER "
      "(WHERE v > 1) AS s, ANY_VALUE(v) AS a, COUNT_IF(v > 1) AS c, MAX_BY(v, k) AS m, "
      "MIN_BY(v, k) FILTER (WHERE k > 1) AS n, MAX(v, 2) AS t) AS x",
      "SELECT ZIP(ARRAY[1, 2, 3, 4] AS id, ARRAY[30, 10, 20, 5] AS v).TRANSFORM(SELECT "
      "AVG(v) FILTER (WHERE v > 15) OVER (ORDER BY id) AS a, ANY_VALUE(v) OVER (ORDER BY id) AS "
      "b, COUNT(v) FILTER (WHERE v > 15) OVER (ORDER BY id) AS c) AS x",
  };
  const std::regex missing(
      R"((^|[^A-Za-z0-9_])(if|slice_end|any_value|count_if|max_by|min_by)\s*\()",
      std::regex::icase);
  for (const char* request : requests) {
    for (SqlEmitter emitter : kEmitters) {
      SCOPED_TRACE(std::string(shared::enum_value(emitter)) + " " + request);
      const Case c{"datafusion functions", request, LanguageEnum::DATAFUSION, {}, {}};
      Outcome out = compile(c, emitter, kLevels[0]);
      ASSERT_FALSE(out.error) << *out.error;
      const Value* sql = testing_support::default_query_sql(out.response);
      ASSERT_TRUE(sql);
      std::smatch found;
      const std::string text(sql->as_str());
      EXPECT_FALSE(std::regex_search(text, found, missing)) << found.str() << "\n" << text;
      testing_support::record_dialect_text(
          LanguageEnum::DATAFUSION,
          "datafusion functions [" + std::string(shared::enum_value(emitter)) + "]", text);
    }
  }
}

// The sum of an array of DECIMAL(p, s) is cast to DECIMAL(38, s) on Trino (its fold's state
// too) and DataFusion, the others keep their argument's DECIMAL: a DECIMAL without width was
// Trino's DECIMAL(38, 0), which dropped every digit after the point, and DataFusion's default.
// The BigQuery and DataFusion texts go to the parser check.
TEST(DecimalTexts, AResultTypedOverAGenericTIsCastWithItsScale) {
  const char* const request =
      "WITH A := ARRAY(1.23456, 2.5), D := 1.25, H := 2.125 SELECT ARRAY_SUM(A) AS s, "
      "ARRAY_MAX(A) AS mx, IF(D > 1, ABS(D), H) AS i, ARRAY(ARRAY_MIN(A), D) AS ar";
  const std::regex bare(R"(\bdecimal\b(?!\s*\())", std::regex::icase);
  const std::regex sum_type(R"(decimal\(38, 5\))", std::regex::icase);
  for (LanguageEnum language :
       {LanguageEnum::TRINO, LanguageEnum::DATAFUSION, LanguageEnum::BIGQUERY}) {
    for (SqlEmitter emitter : kEmitters) {
      const std::string where = std::string(shared::enum_value(language)) + " " +
                                std::string(shared::enum_value(emitter));
      SCOPED_TRACE(where);
      const Case c{"decimal texts", request, language, {}, {}};
      Outcome out = compile(c, emitter, kLevels[0]);
      ASSERT_FALSE(out.error) << *out.error;
      const Value* sql = testing_support::default_query_sql(out.response);
      ASSERT_TRUE(sql);
      const std::string text(sql->as_str());
      std::smatch found;
      EXPECT_FALSE(std::regex_search(text, found, bare)) << text;
      if (language != LanguageEnum::BIGQUERY) {
        EXPECT_TRUE(std::regex_search(text, found, sum_type)) << text;
      }
      testing_support::record_dialect_text(language, "decimal texts [" + where + "]", text);
    }
  }
}

class PendingEndToEnd : public ::testing::TestWithParam<PendingCase> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PendingEndToEnd);

TEST_P(PendingEndToEnd, WaitsForAPieceNotBuiltYet) {
  GTEST_SKIP() << "pending: waits for " << GetParam().waits_for;
}

INSTANTIATE_TEST_SUITE_P(Pending, PendingEndToEnd, ::testing::ValuesIn(kPendingCases),
                         [](const ::testing::TestParamInfo<PendingCase>& info) {
                           return test_name(info.param.c.name);
                         });

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return test_name(info.param.name);
                         });

// --- every case on every dialect -------------------------------------------------------------

// Each DuckDB case compiles for Trino, BigQuery and DataFusion on both emitters to SQL, or is
// refused with a coded error (see `DialectSweep`).
TEST(EveryDialect, EachCaseCompilesOrIsRefusedWithACode) {
  DialectSweep sweep;
  for (const Case& c : kCases) {
    if (c.language != LanguageEnum::DUCKDB) continue;
    sweep.run(c.name, c.query, c.reference, c.error, c.emitter_only);
  }
  EXPECT_TRUE(sweep.failures.empty()) << sweep.report();
  // Trino texts that DuckDB reads are run, so the comparison above covers some.
  EXPECT_GT(sweep.trino_run, 0) << sweep.report();
  std::printf("every dialect: %s", sweep.report().c_str());
}

// --- prepared statements: the snippet in the query language ---------------------------------

// The rows DuckDB gives for the SQL of a response to `request` (a failure when it holds
// none, or SQL DuckDB does not prepare).
std::vector<std::vector<Value>> rows_of_answer(const Value& response, std::string_view request) {
  const Value* sql = testing_support::default_query_sql(response);
  EXPECT_TRUE(sql);
  if (!sql) return {};
  const std::optional<std::string> refusal =
      testing_support::compiled_sql_refusal(LanguageEnum::DUCKDB, request, sql->as_str());
  EXPECT_FALSE(refusal) << *refusal;
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  return duck.query(sql->as_str()).rows;
}

// A prepared statement over a selection answers the selection's query-language text; that
// text is a request of its own and runs in DuckDB with the selection's rows.
TEST(PreparedStatementSnippet, IsTheSelectionInTheQueryLanguageAndRuns) {
  struct Prepared {
    const char* query;
    const char* snippet;
    std::vector<std::vector<Value>> rows;
  };
  const Prepared cases[] = {
      // What the selection does not reach is left out.
      {"WITH Base := -2, Unused := 7 SELECT Magnitude := ABS(Base), 'x' AS Label",
       "WITH\n    BASE := -2\nSELECT\n    MAGNITUDE := ABS(BASE),\n    LABEL := 'x'\n;",
       {{Value(2), Value("x")}}},
      // A binding of a selected input comes along in FOR.
      {"WITH K := INPUT(BIGINT) SELECT K, D := K * 2 FOR K := BIND_VALUES(ARRAY[1, 2]) ORDER BY K",
       "WITH\n    K := INPUT(BIGINT)\nSELECT\n    K,\n    D := K * 2\nFOR\n    K := "
       "BIND_VALUES(ARRAY[1, 2])\n;",
       {{Value(1), Value(2)}, {Value(2), Value(4)}}},
  };
  translator::install_feature_model_hooks();
  for (const Prepared& c : cases) {
    SCOPED_TRACE(c.query);
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"e2e", "local", Value()});
    orchestrator::install_translator_services();
    parser::ParseActionsResult parsed = parser::parse_actions(c.query, parser::ParserOpts{});
    ASSERT_TRUE(parsed.is_success());
    Value list = parsed.unwrap().to_dict_list();
    list.as_list().append(Value::dict({{Value("action_type"), Value("PREPARE_PREPARED_STATEMENT")},
                                       {Value("query_num"), Value(1)}}));
    const parser::AntlrActions prepared = parser::AntlrActions::from_dict_list(list);
    shared::set_output_data_stack("default");
    orchestrator::exec_query(prepared, LanguageEnum::DUCKDB, SqlEmitter::JINJA, c.query,
                             std::nullopt, false, "default");
    const Value* answer = shared::get_output_data().as_dict().find("default");
    ASSERT_TRUE(answer && answer->is_dict());
    const Value* snippet = answer->as_dict().find("code_snippet");
    ASSERT_TRUE(snippet && snippet->is_str());
    EXPECT_EQ(snippet->as_str(), c.snippet);
    // The snippet is a request of its own with the selection's rows (no ORDER BY is kept:
    // the rows are compared as a set).
    // A copy: the next request resets the output data that holds the snippet.
    const std::string text(snippet->as_str());
    const Outcome run = compile(Case{"snippet", text.c_str(), LanguageEnum::DUCKDB, {}, {}},
                                SqlEmitter::JINJA, "flat");
    ASSERT_FALSE(run.error) << *run.error;
    std::vector<std::vector<Value>> rows = rows_of_answer(run.response, text);
    std::sort(rows.begin(), rows.end(),
              [](const auto& x, const auto& y) { return x.front().repr() < y.front().repr(); });
    EXPECT_EQ(rows, c.rows);
  }
}

// Formatting before execution: the request runs again from its formatted text, which must
// parse and give the same rows on both emitters.
TEST(FormatBeforeExecution, TheFormattedRequestGivesTheSameRows) {
  translator::install_feature_model_hooks();
  const shared::FormatBeforeExecSettings saved = shared::format_before_exec();
  shared::format_before_exec() = shared::FormatBeforeExecSettings{.enabled = true, .width = 40};
  const Case c{"formatted",
               "WITH Base := -2 SELECT Magnitude := ABS(Base) + 1, 'x' AS Label",
               LanguageEnum::DUCKDB,
               {{Value(3), Value("x")}},
               {}};
  // A TRANSFORM body and an EXTEND's WITH items and ON condition are written back as the
  // user wrote them, their quoted texts with the quotes doubled once.
  const Case quoted{
      "formatted inner requests",
      "WITH A := ARRAY[ROW('it''s' AS s), ROW('x' AS s)], T := A.TRANSFORM(SELECT s = 'it''s' AS "
      "q), K := INPUT(VARCHAR), W := EXTEND(A WITH COUNT(*) FILTER (WHERE K <> '''') AS n ON K = "
      "BASE[s] OR K = 'it''s') SELECT T, W FOR NESTED K := BIND_VALUES(ARRAY('it''s', 'y', 'x'))",
      LanguageEnum::DUCKDB,
      {{Value::list({Value::dict({{"q", Value(true)}}), Value::dict({{"q", Value(false)}})}),
        Value::list({Value::dict({{"s", Value("it's")}, {"n", Value(1)}}),
                     Value::dict({{"s", Value("x")}, {"n", Value(2)}})})}},
      {}};
  // The features a temporary CREATE FEATURES statement beside the selection defines, which
  // the formatted text does not print as a statement of its own, are defined in its WITH.
  const Case temporary{"formatted temporary features",
                       "CREATE TEMPORARY FEATURES AS WITH X := 1 SELECT t.b := X + 1, C := 5; "
                       "SELECT t.b + 1 AS S, C",
                       LanguageEnum::DUCKDB,
                       {{Value(3), Value(5)}},
                       {}};
  for (const Case* formatted : {&c, &quoted, &temporary}) {
    for (SqlEmitter emitter : kEmitters) {
      SCOPED_TRACE(std::string(formatted->name) + " " + std::string(shared::enum_value(emitter)));
      const Outcome out = compile(*formatted, emitter, "flat");
      ASSERT_FALSE(out.error) << *out.error;
      EXPECT_EQ(rows_of_answer(out.response, formatted->query), formatted->rows);
    }
  }
  // The text it ran from, kept in the trace.
  shared::reset_context_vars();
  shared::set_user_context(shared::IdentityCtx{"e2e", "local", Value()});
  const Value traced = orchestrator::query_lu_helper({.query = c.query,
                                                      .language = LanguageEnum::DUCKDB,
                                                      .emitter = SqlEmitter::JINJA,
                                                      .debug = "trace",
                                                      .reference = "default"});
  const Value* formatted = traced.as_dict().find("data")->as_dict().find("default")->as_dict().find(
      "format_before_exec_formatted");
  ASSERT_TRUE(formatted && formatted->is_str());
  EXPECT_EQ(formatted->as_str(),
            "WITH\n    base := -2\nSELECT\n    magnitude := ABS(base) + 1,\n    label := 'x'\n;");
  shared::format_before_exec() = saved;
}

// Names that only read as names between double quotes (a blank in them, a reserved word)
// stay quoted in the formatted text, and a feature literal keeps the case of the name it
// looks up, so that the formatted text runs to the same rows.
TEST(FormatBeforeExecution, NamesReadBackAsWritten) {
  translator::install_feature_model_hooks();
  const shared::FormatBeforeExecSettings saved = shared::format_before_exec();
  shared::format_before_exec() = shared::FormatBeforeExecSettings{.enabled = true, .width = 80};
  const std::vector<std::pair<const char*, std::vector<Value>>> cases = {
      {"WITH R := ROW(1 AS \"a b\", 'x' AS \"select\", 2 AS c) "
       "SELECT A := R[\"a b\"], B := R[\"select\"], C := R[c]",
       {Value(1), Value("x"), Value(2)}},
      {"WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(\"the id\" BIGINT BIND TO ID, name AS "
       "\"we ird\" VARCHAR FROM SQL(SELECT 2 AS \"the id\", 'x' AS name)) "
       "SELECT I := S[\"the id\"], W := S[\"we ird\"] FOR ID := BIND_VALUE(2)",
       {Value(2), Value("x")}},
      {"WITH Z := 10, T := TRANSFORM(ARRAY[ROW(1 AS a), ROW(2 AS a)] USING (SELECT SUM(a + Z) "
       "AS s) WITH (IMPORT = ARRAY[FEATURE 'Z'])) SELECT V := T[1][s]",
       {Value(23)}},
      // A feature literal names a dotted feature by its name as written, without quotes.
      {"WITH a.b.z := 10, T := TRANSFORM(ARRAY[ROW(1 AS a), ROW(2 AS a)] USING (SELECT SUM(a + "
       "a.b.z) AS s) WITH (IMPORT = ARRAY[FEATURE 'A.B.Z'])) SELECT V := T[1][s]",
       {Value(23)}},
      // A quoted name defined by a call, an input among them, stays quoted where it is
      // defined, read and bound.
      {"WITH \"O#Q\" := ROW(1 AS id), \"I#D\" := INPUT(BIGINT), \"P/Q\" := ABS(-2) "
       "SELECT V := \"O#Q\"[id], W := \"I#D\" + \"P/Q\", ROW(3 AS x) AS \"R@S\" "
       "FOR \"I#D\" := BIND_VALUE(3)",
       {Value(1), Value(5), Value::dict({{"x", Value(3)}})}},
      // A double quote inside a quoted name is written doubled again.
      {"WITH R := ROW(1 AS \"a\"\"b\", 2 AS \"c d\") SELECT F := R[\"a\"\"b\"], G := R[\"c d\"]",
       {Value(1), Value(2)}},
      {"WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(\"a\"\"b\" BIGINT BIND TO ID, name AS "
       "\"c\"\"d\" VARCHAR FROM SQL(SELECT 2 AS \"a\"\"b\", 'x' AS name)) "
       "SELECT I := S[\"a\"\"b\"], W := S[\"c\"\"d\"] FOR ID := BIND_VALUE(2)",
       {Value(2), Value("x")}},
      // Rows that open a comment they do not close are run as written: formatted, the
      // comment that no place prints closed it after them, and the text did not parse.
      {"WITH ID := INPUT(BIGINT), Y := EXTRACT(YEAR /* y */ FROM DATE '2020-01-01'), S := "
       "INLINE_COLUMNS(id BIGINT BIND TO ID, v VARCHAR FROM CSV(id,v\n1,a /* x\n2,b)) SELECT V "
       ":= S[v], Y FOR ID := BIND_VALUE(2)",
       {Value("b"), Value(2020)}},
  };
  for (const auto& [query, row] : cases) {
    const Case c{"formatted", query, LanguageEnum::DUCKDB, {}, {}};
    for (SqlEmitter emitter : kEmitters) {
      const Outcome out = compile(c, emitter, "flat");
      ASSERT_FALSE(out.error) << query << ": " << *out.error;
      EXPECT_EQ(rows_of_answer(out.response, query), (std::vector<std::vector<Value>>{row}))
          << query;
    }
  }
  shared::format_before_exec() = saved;
}

// A FOR target that nothing defines is written quoted where its name needs the quotes (a
// blank, a "#", a reserved word), and a RELATED bound by BIND TO alone is written without a
// VIA, so that the formatted text is refused as the request is, with the same code.
TEST(FormatBeforeExecution, RefusedRequestsKeepTheirRefusal) {
  translator::install_feature_model_hooks();
  const shared::FormatBeforeExecSettings saved = shared::format_before_exec();
  const std::pair<const char*, const char*> cases[] = {
      {"WITH X := INPUT(BIGINT) SELECT X + 1 AS r FOR \"a b\" := BIND_VALUES(ARRAY[1])",
       "BIND-TARGET-FEATURE-NOT-FOUND"},
      {"WITH X := INPUT(BIGINT) SELECT X + 1 AS r FOR (\"o#q\", \"select\", a.\"c d\") := "
       "BIND_VALUES(ARRAY[ROW(1, 2, 3)])",
       "BIND-TARGET-FEATURE-NOT-FOUND"},
      {"WITH C := INPUT(BIGINT), O := INPUT(BIGINT), A := INPUT(BIGINT), R := RELATED(SUM(A) "
       "GROUP BY O BIND TO O) SELECT C, R FOR C := BIND_VALUES(ARRAY(1)), NESTED (O, A) := "
       "BIND_VALUES(ARRAY(ROW(1, 5)))",
       "RELATED-BASE-REQUIRED"},
      // A body that holds a query in parentheses cannot be written back: the formatting
      // let its exception out of the request, which no error of the system's stood for.
      {"WITH x := 1, T := TRANSFORM(ARRAY[ROW(1 AS a)] USING (SELECT SUM(a) + (SELECT 1) AS s)) "
       "SELECT x, T",
       "SELECTION-INSIDE-EXPRESSION-NOT-SUPPORTED"},
  };
  for (const auto& [query, code] : cases) {
    const Case c{"formatted", query, LanguageEnum::DUCKDB, {}, {}};
    for (SqlEmitter emitter : kEmitters) {
      SCOPED_TRACE(std::string(query) + " " + std::string(shared::enum_value(emitter)));
      shared::format_before_exec() = shared::FormatBeforeExecSettings{};
      const Outcome plain = compile(c, emitter, "flat");
      shared::format_before_exec() = shared::FormatBeforeExecSettings{.enabled = true, .width = 80};
      const Outcome formatted = compile(c, emitter, "flat");
      ASSERT_EQ(plain.error, code) << plain.message;
      EXPECT_EQ(formatted.error, plain.error) << formatted.message;
      EXPECT_EQ(formatted.message, plain.message);
    }
  }
  shared::format_before_exec() = saved;
}

// --- FORMAT round trips ----------------------------------------------------------------------

// The SQL of a request on DuckDB (of each statement of a script, in order) with the names
// the compiler makes up (whose hashes follow the written text) made alike, or the error code.
std::string comparable_sql(const std::string& request) {
  const Outcome out = compile_request(request.c_str(), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT,
                                      "default", "default");
  if (out.error) return "error " + *out.error;
  const Value* answer = testing_support::default_answer(out.response);
  std::string text;
  if (answer != nullptr)
    for (const auto& [key, value] : answer->as_dict())
      if (key.is_str() && key.as_str().starts_with("query_sql") && value.is_str())
        text += std::string(value.as_str()) + "\n;\n";
  if (text.empty()) return "no sql";
  for (const std::string_view made : {"UNNAMED_", "unnamed_"}) {
    for (std::size_t at = text.find(made); at != std::string::npos; at = text.find(made, at)) {
      std::size_t end = at + made.size();
      while (end < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_'))
        ++end;
      text.replace(at, end - at, "GEN");
    }
  }
  return text;
}

// The text FORMAT gives for a request.
std::string formatted_text(const std::string& request) {
  const std::string format = "FORMAT " + request;
  const Outcome out = compile_request(format.c_str(), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT,
                                      "default", "default");
  if (out.error) return "error " + *out.error + ": " + out.message;
  const std::vector<std::vector<Value>> rows = rows_of_answer(out.response, format);
  if (rows.size() != 1 || rows.front().size() != 1 || !rows.front().front().is_str())
    return "no text";
  return std::string(rows.front().front().as_str());
}

// How many times `part` stands in `text`.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The comments written in a request, each without the blanks it ends in: each "/* ... */" and
// each "--" up to the end of its line.
std::vector<std::string> comments_written_in(std::string_view request) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at + 1 < request.size(); ++at) {
    std::size_t end = std::string_view::npos;
    if (request.substr(at, 2) == "/*") {
      end = request.find("*/", at);
      if (end != std::string_view::npos) end += 2;
    } else if (request.substr(at, 2) == "--") {
      end = std::min(request.find('\n', at), request.size());
    }
    if (end == std::string_view::npos) continue;
    found.emplace_back(pycompat::rstrip(request.substr(at, end - at)));
    at = end - 1;
  }
  return found;
}

// FORMAT loses nothing and one pass is final: the formatted text holds what the request wrote
// (`kept`, each comment where it stands, and each comment once), formats to itself, and
// compiles to the SQL of the request (or of `same_as`, a request the parser reads alike).
TEST(FormatRoundTrip, OnePassIsFinalAndCompilesAlike) {
  translator::install_feature_model_hooks();
  struct RoundTrip {
    const char* name;
    const char* request;
    std::vector<const char*> kept;
    const char* same_as = nullptr;
  };
  const char* walk =
      "WITH src := INPUT(BIGINT), dst := INPUT(BIGINT), k := INPUT(BIGINT), s := ROW(k AS id), ";
  const std::string doubled = std::string(walk) +
                              "r := s.RECURSE(SELECT ( ( STEP ) )[DST] AS id VIA id BIND TO src "
                              "FOLLOW dst MAX_LEVEL 3) SELECT r";
  const std::string doubled_read = std::string(walk) +
                                   "r := s.RECURSE(SELECT ((STEP))[DST] AS id VIA id BIND TO src "
                                   "FOLLOW dst MAX_LEVEL 3) SELECT r";
  const RoundTrip cases[] = {
      // The parser reads "((x))" as "(x)": printed doubled, a pair went at each formatting.
      {"doubled parentheses",
       "SELECT ( ( 1 + 2 ) ) * 3 AS id",
       {"id := (1 + 2) * 3"},
       "SELECT ((1 + 2)) * 3 AS id"},
      {"doubled parentheses in a recurse body",
       doubled.c_str(),
       {"id := (step)[dst]"},
       doubled_read.c_str()},
      // A comment between a row and its brackets was dropped, and the comma after the item
      // was put on a line of its own.
      {"block comment before a field's brackets",
       "WITH r := ROW(1 AS c) SELECT r /* x */ [c] AS node, 1 AS depth",
       {"node := r /* x */ [c],\n"}},
      {"line comment before a field's brackets",
       "WITH r := ROW(1 AS c) SELECT r -- x\n[c] AS node, 1 AS depth",
       {"node := r -- x\n    [c],\n"}},
      {"comments before the brackets in a recurse body",
       kRecurseStepCommentBeforeField.c_str(),
       {"node := step /* ] */ [c],\n", "prev[depth] + step /* ] */ [w]\n"}},
      {"line comments before the brackets in a recurse body",
       kRecurseStepLineCommentBeforeField.c_str(),
       {"node := step -- ]\n            [c],\n", "step -- ]\n            [w]\n"}},
      // BETWEEN printed its value and bounds without the comments written after them.
      {"comments after the value and the bounds of BETWEEN",
       "WITH Y := INPUT(BIGINT) SELECT Y /* a */ BETWEEN 1 /* b */ AND 2 AS z, Y -- d\n NOT "
       "BETWEEN 3 AND 4 AS w FOR Y := BIND_VALUES(ARRAY[1, 3])",
       {"z := y /* a */ BETWEEN 1 /* b */ AND 2,\n", "w := y -- d\n    NOT BETWEEN 3 AND 4\n"}},
      // A comment at a part of a call that no place prints was dropped.
      {"comment after the name of a transform option",
       "SELECT TRANSFORM(ZIP(ARRAY[1, 2] AS v) USING (SELECT SUM(v) AS s) WITH (METHOD /* c */ "
       "= 'CORRELATED')) AS t",
       {"    -- unrecognized comments\n    /* c */\n;"}},
      // Whether that comment was printed was decided by a search of the output for its text,
      // which found it in a literal or in another comment of that text and dropped it; and
      // printed with the first statement, it moved there on the next pass.
      {"comment no place prints beside a literal holding its text",
       "SELECT TRANSFORM(ZIP(ARRAY[1, 2] AS v) USING (SELECT SUM(v) AS s) WITH (METHOD /* c */ "
       "= 'CORRELATED')) AS t, '/* c */' AS lit",
       {"    lit := '/* c */'\n    -- unrecognized comments\n    /* c */\n;"}},
      {"comment no place prints beside a comment of the same text",
       "SELECT TRANSFORM(ZIP(ARRAY[1, 2] AS v) USING (SELECT SUM(v) AS s) WITH (METHOD /* c */ "
       "= 'CORRELATED')) AS t, 1 AS one /* c */",
       {"    one := 1 /* c */\n    -- unrecognized comments\n    /* c */\n;"}},
      {"comment no place prints in a later statement",
       "SELECT 1 AS a; SELECT TRANSFORM(ZIP(ARRAY[1, 2] AS v) USING (SELECT SUM(v) AS s) WITH "
       "(METHOD /* c */ = 'CORRELATED')) AS t",
       {"SELECT\n    a := 1\n;\nSELECT\n", "    )\n    -- unrecognized comments\n    /* c */\n;"}},
      // The comments each statement prints were matched to the comments of the whole script
      // by their texts: a comment of the first statement that no place prints was taken for
      // the same text printed by the second, which printed it twice.
      {"comment no place prints matched in its own statement",
       "SELECT EXTRACT(YEAR /* y */ FROM DATE '2020-01-01') AS y; SELECT 1 AS a /* y */",
       {"    y := EXTRACT(YEAR FROM DATE '2020-01-01')\n    -- unrecognized comments\n    /* y "
        "*/\n;\nSELECT\n    a := 1 /* y */\n;"}},
      // Every statement printed the WITH and FOR definitions of the whole script, which the
      // next pass refused with DUPLICATE-FEATURE-DEFINITION; each prints its own.
      {"each statement prints its own definitions",
       "WITH w := 1 /* c */ SELECT w; WITH v := 2 SELECT v",
       {"WITH\n    w := 1 /* c */\nSELECT\n    w\n;\nWITH\n    v := 2\nSELECT\n    v\n;"}},
      {"each statement prints its own bindings",
       "WITH k := INPUT(BIGINT) SELECT k FOR k := BIND_VALUES(ARRAY[1, 2]) /* f */; WITH j := "
       "INPUT(BIGINT) SELECT j + 1 AS z FOR j := BIND_VALUES(ARRAY[3])",
       {"FOR\n    k := BIND_VALUES(ARRAY[1, 2]) /* f */\n;\nWITH\n    j := INPUT(BIGINT)\n"}},
      {"a later statement reads an earlier definition",
       "WITH w := 1 SELECT w; SELECT w + 1 AS z",
       {";\nSELECT\n    z := w + 1\n;"}},
      // A selected name that an earlier statement defines was printed with its definition
      // again: DUPLICATE-FEATURE-DEFINITION on the next pass, or an input without the
      // binding written beside it.
      {"a later statement selects an earlier definition",
       "WITH w := 1 SELECT w; SELECT w",
       {"SELECT\n    w\n;\nSELECT\n    w\n;"}},
      {"a later statement selects an earlier WITH and a selected definition",
       "WITH w := 1, v := 2 SELECT w, x := 3; WITH u := w + 1 SELECT u, v, x",
       {"WITH\n    u := w + 1\nSELECT\n    u,\n    v,\n    x\n;"}},
      // A comment at a reference, or of a selected definition, was printed by every
      // statement that selects the feature.
      {"comment at a reference printed by its own statement",
       "WITH w := 1 SELECT w /* k */; SELECT w",
       {"SELECT\n    w /* k */\n;\nSELECT\n    w\n;"}},
      {"comment at a reference in a later statement",
       "WITH w := 1 SELECT w; SELECT w /* k */",
       {"SELECT\n    w\n;\nSELECT\n    w /* k */\n;"}},
      {"comment of a selected definition that a later statement selects",
       "WITH w := 1 SELECT x /* k */ := 3; SELECT w, x",
       {"    x := 3 /* k */\n;\nSELECT\n    w,\n    x\n;"}},
      {"a later statement selects an earlier bound input",
       "WITH k := INPUT(BIGINT) SELECT k FOR k := BIND_VALUES(ARRAY[1]); SELECT k",
       {"FOR\n    k := BIND_VALUES(ARRAY[1])\n;\nSELECT\n    k\n;"}},
      // Every statement was printed under the last USE of the script, where the names of
      // an earlier one were read through another USE.
      {"each statement under the USE it was written under",
       "WITH lu.ns.a := 1, lu.ns.b := 2 SELECT lu.ns.a; USE lu.ns; SELECT a + 1 AS c; USE "
       "lu.ns AS _n; SELECT _n.b + 1 AS d",
       {"SELECT\n    lu.ns.a\n;\nUSE lu.ns;\nSELECT\n    c := a + 1\n;\nUSE lu.ns AS "
        "_n;\nSELECT\n    d := _n.b + 1\n;"}},
      {"each temporary CREATE prints its own definitions",
       "CREATE TEMPORARY FEATURES AS SELECT a := 1 /* a */; CREATE TEMPORARY FEATURES AS SELECT "
       "b := a + 1 -- b\n",
       {"SELECT\n    a := 1 /* a */\n;\nCREATE TEMPORARY FEATURES AS\nSELECT\n    b := a + 1 "
        "-- b\n;"}},
      // A CREATE FEATURES statement beside selections was not printed: a later statement that
      // selected what it defines was refused, and its comment went to another statement.
      {"temporary CREATE between selections",
       "SELECT a := 1; CREATE TEMPORARY FEATURES AS SELECT b := a + 1 /* k */; SELECT b",
       {"SELECT\n    a := 1\n;\nCREATE TEMPORARY FEATURES AS\nSELECT\n    b := a + 1 /* k "
        "*/\n;\nSELECT\n    b\n;"}},
      {"replacing temporary CREATE with its own WITH before a selection",
       "SELECT a := 1; CREATE OR REPLACE TEMPORARY FEATURES AS WITH c := 2 SELECT b := a + c; "
       "SELECT b, c",
       {";\nCREATE OR REPLACE TEMPORARY FEATURES AS\nWITH\n    c := 2\nSELECT\n    b := a + "
        "c\n;\nSELECT\n    b,\n    c\n;"}},
      // An expression written at an item and at WHILE is one feature, which holds the
      // comment written at either: both places printed it. Printed by the item's left
      // operand, it is laid out as the next pass reads it, the operator on the next line.
      {"comment of an expression written at an item and at WHILE",
       "WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n WHILE PREV[ /* k */ n] "
       "MAX_LEVEL 4) SELECT R",
       {"SELECT n := prev[n] /* k */\n                + 1\n        WHILE prev[n]\n"}},
      // A block comment that a part of an item prints last (one written inside a call or
      // parentheses) was printed before the item's comma, where the next pass reads it as
      // the item's own and prints it after the comma.
      {"comment inside the last call of an item before a comma",
       "SELECT CAST(1 AS INT) + CAST( /* k */ 1 AS INT) AS r, 2 AS s",
       {"    r := CAST(1 AS INT) + CAST(1 AS INT), /* k */\n    s := 2\n"}},
      {"comment inside the parentheses of an item before a comma",
       "SELECT 2 * ( /* k */ 3 + 4) AS x, 2 AS y",
       {"    x := 2 * (3 + 4), /* k */\n    y := 2\n"}},
      // With a comment of the item's own after it, the other was still printed before the
      // comma, and the next pass moved the item's own to the block of no definite place.
      {"comment inside the last call of an item with a comment of its own",
       "SELECT CAST(1 AS INT) + CAST( /* k */ 1 AS INT) AS r /* own */, 2 AS s",
       {"    r := CAST(1 AS INT) + CAST(1 AS INT), /* k */ /* own */\n    s := 2\n"}},
      {"comment inside the parentheses of an item with a line comment of its own",
       "SELECT 2 * ( /* k */ 3 + 4) AS x -- own\n, 2 AS y",
       {"    x := 2 * (3 + 4), /* k */ -- own\n    y := 2\n"}},
      // A line comment ending in blanks or a carriage return is printed as written; the
      // search for comments no place printed took it for one and printed it again, once more
      // on each pass.
      {"line comment ending in blanks", "SELECT 1 AS a -- c  \n, 2 AS b", {"a := 1, -- c  \n"}},
      {"line comments ending in carriage returns",
       "WITH X := 1 SELECT X -- x\r\n, 2 AS b -- y\r\n",
       {"x, -- x\r\n", "b := 2 -- y\n"}},
      // Printed on a line of its own after the last item, the comment was read back as one
      // of no place.
      {"comment after the name of an item whose call holds a comment",
       "SELECT r /* b */ := ABS(-1 /* a */)",
       {"    r := ABS(-1 /* a */) /* b */\n;"}},
      // A column's comment whose text the rows also hold was taken for a part of the rows
      // and dropped; a "--" line of the rows was also printed before the next definition.
      {"comments of inline columns and their rows",
       "WITH ID := INPUT(BIGINT), S := INLINE_COLUMNS(id -- x\n BIGINT BIND TO ID, v VARCHAR "
       "FROM CSV(id,v\n1,a -- x\n -- y\n2,b)), T := S[v] SELECT T FOR ID := BIND_VALUES(ARRAY[1, "
       "2])",
       {"        id -- x\n        BIGINT BIND TO id,\n",
        "1,a -- x\n -- y\n2,b)\n    ),\n    t := "
        "s[v]\n"}},
      {"comment after the bound feature of an inline column",
       "WITH ID := INPUT(BIGINT), S := INLINE_COLUMNS(v VARCHAR, id BIGINT BIND TO ID -- c\n, w "
       "VARCHAR FROM CSV(v,id,w\na,1,x\nb,2,y)) SELECT S[w] AS w FOR ID := BIND_VALUES(ARRAY[1, "
       "2])",
       {"        v VARCHAR,\n        id BIGINT BIND TO id -- c\n"}},
      // A bound column was counted by its place among the bindings: its comment was printed
      // with the column of that place as well.
      {"comment of a bound inline column that is not the first",
       "WITH ID := INPUT(BIGINT), S := INLINE_COLUMNS(v VARCHAR, w VARCHAR, id /* i */ BIGINT "
       "BIND TO ID FROM CSV(v,w,id\na,x,1\nb,y,2)) SELECT S[w] AS w FOR ID := "
       "BIND_VALUES(ARRAY[1, 2])",
       {"        v VARCHAR,\n        w VARCHAR,\n        id /* i */ BIGINT BIND TO id\n"}},
      // A comment after a column's type, AS or BIND TO was the call's: a line comment was
      // printed after the first column's name and a block comment dropped.
      {"comments after the tokens of inline column entries",
       "WITH ID := INPUT(BIGINT), S := INLINE_COLUMNS(v VARCHAR, -- c\n id BIGINT /* t */ BIND "
       "TO ID, w AS w2 VARCHAR -- w\n FROM CSV(v,id,w\na,1,x\nb,2,y)) SELECT S[w2] AS w FOR ID "
       ":= BIND_VALUES(ARRAY[1, 2])",
       {"        v -- c\n        VARCHAR,\n        id /* t */ BIGINT BIND TO id,\n        w -- "
        "w\n        AS w2 VARCHAR\n"}},
      // Rows that open a comment they do not close are printed as written, and the comment
      // that no place prints closed it after them, so that the text did not parse again.
      {"rows of data that open a comment they do not close",
       "WITH ID := INPUT(BIGINT), Y := EXTRACT(YEAR /* y */ FROM DATE '2020-01-01'), S := "
       "INLINE_COLUMNS(id BIGINT BIND TO ID, v VARCHAR FROM CSV(id,v\n1,a /* x\n2,b)) SELECT "
       "S[v] AS v, Y FOR ID := BIND_VALUES(ARRAY[1, 2])",
       {"/* Formatting not supported for this query: rows of data that open a comment they do "
        "not close are not supported */\nWITH ID := INPUT(BIGINT), Y"}},
      // A comment at a selected reference took the comma of the definition's comment after
      // its list comma: the last item of the SELECT was printed with a comma before FOR.
      {"comment of a selected reference whose definition's comment follows its comma",
       "WITH c := INPUT(BIGINT), /* d */ f := 1 SELECT c /* s */ FOR c := BIND_VALUES(ARRAY[1]) "
       "ORDER BY c",
       {"SELECT\n    c /* s */\nFOR\n"}},
      // A UDF's SQL body is printed as written: its comment was given to the definition too.
      {"comment inside the SQL body of a UDF",
       "WITH F := UDF(SIGNATURE (X BIGINT) RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL (X -- c\n * "
       "2)), C := F(2) SELECT C",
       {"DUCKDB SQL (X -- c\n * 2)\n    ),\n    c := F(2)\n"}},
      // ARRAY_MERGE's ON condition is printed as written: its comment was printed again with
      // the comments of no definite place.
      {"comment inside the condition of an array merge",
       "SELECT ARRAY_MERGE(ARRAY[ROW(1 AS k, 2 AS a)], ARRAY[ROW(1 AS j, 3 AS b)] ON k -- c\n = "
       "j) AS m",
       {"ON K -- c\n = J\n    )\n;"}},
      // A quoted FROM table was printed without its quotes, which did not read back.
      {"quoted FROM table", "SELECT x FROM \"t 1\"", {"FROM \"T 1\"\n"}},
      // The parser holds "t""q" as T"Q: printed bare, it did not parse again.
      {"quoted FROM table holding a quote", "SELECT x FROM \"t\"\"q\"", {"FROM \"T\"\"Q\"\n"}},
      {"FROM table with a quoted part holding a quote",
       "SELECT x FROM \"a\"\"b\".c",
       {"FROM \"A\"\"B\".C\n"}},
      // A name held with quotes at both ends ("A", of """a""") was printed as held, which
      // the next pass read as one quoted name without them (A).
      {"selected name held with its quotes",
       "SELECT \"\"\"a\"\"\"",
       {"SELECT\n    \"\"\"a\"\"\"\n;"}},
      {"FROM table held with its quotes", "SELECT x FROM \"\"\"a\"\"\"", {"FROM \"\"\"A\"\"\"\n"}},
      // A binding that binds no name was printed "() := BIND_KEYSET(-1)", which did not parse.
      {"binding that binds no name",
       "SELECT BIND_KEYSET(-1) AS r",
       {"SELECT\n    r := BIND_KEYSET(-1)\n;"}},
      // Without a name it was printed in WITH and selected by its generated name, which
      // the next pass refused with another error and could not format again.
      {"binding that binds no name, unnamed",
       "SELECT BIND_KEYSET(-1)",
       {"SELECT\n    BIND_KEYSET(-1)\n;"}},
      {"binding that binds no name before another item",
       "SELECT BIND_KEYSET(-1), 1 AS a",
       {"SELECT\n    BIND_KEYSET(-1),\n    a := 1\n;"}},
      // A name that no feature defines, written quoted in WHERE or ORDER BY, was printed bare
      // as two names, which did not parse.
      {"quoted name that nothing defines in WHERE",
       "SELECT 1 AS a WHERE \"a b\"",
       {"WHERE \"a b\"\n"}},
      {"quoted name that nothing defines in ORDER BY",
       "SELECT 1 AS a ORDER BY a, \"o#q\"",
       {"    a,\n    \"o#q\"\n;"}},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = formatted_text(c.request);
    for (const char* kept : c.kept)
      EXPECT_NE(once.find(kept), std::string::npos) << kept << " in:\n" << once;
    // Each comment is printed once: its text stands as often as in the request (where a
    // literal or rows of data may hold it too).
    for (const std::string& comment : comments_written_in(c.request))
      EXPECT_EQ(occurrences(once, comment), occurrences(c.request, comment)) << comment << " in:\n"
                                                                             << once;
    EXPECT_EQ(formatted_text(once), once);
    EXPECT_EQ(comparable_sql(once), comparable_sql(c.same_as ? c.same_as : c.request));
  }
}

// A comment after the last token of `name := expression` trails the item, as one after the
// alias of `expression AS name` does: given to the operand that token ends, it printed the
// operator on a line of its own, so that FORMAT of FORMAT's output changed the layout.
TEST(FormatRoundTrip, ACommentAfterAnAssignedItemTrailsTheItem) {
  translator::install_feature_model_hooks();
  const struct {
    const char* name;
    const char* request;
    const char* kept;
  } cases[] = {
      {"alias form", "SELECT 1 + 2 AS n /* c */", "    n := 1 + 2 /* c */\n"},
      {"assignment form", "SELECT n := 1 + 2 /* c */", "    n := 1 + 2 /* c */\n"},
      {"line comment before the next item", "SELECT n := 1 + 2 -- c\n, m := 3 * 4",
       "    n := 1 + 2, -- c\n    m := 3 * 4\n"},
      {"definition", "WITH a := 2 * 3 /* c */ SELECT a + 1 AS b", "    a := 2 * 3 /* c */\n"},
  };
  const auto rows = [](const std::string& request) {
    const Outcome out = compile_request(request.c_str(), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT,
                                        "default", "default");
    EXPECT_FALSE(out.error) << request << ": " << out.message;
    return out.error ? std::vector<std::vector<Value>>{} : rows_of_answer(out.response, request);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = formatted_text(c.request);
    EXPECT_NE(once.find(c.kept), std::string::npos) << once;
    EXPECT_EQ(formatted_text(once), once);
    EXPECT_EQ(rows(once), rows(c.request));
  }
}

// A line comment inside an expression ends its line wherever the printer writes it: the
// comma, keyword or parenthesis that follows goes on the next line, where it was written
// after the comment on the same line and read back as part of it.
TEST(FormatRoundTrip, NothingFollowsALineCommentOnItsLine) {
  translator::install_feature_model_hooks();
  const struct {
    const char* name;
    const char* request;
  } cases[] = {
      {"before an argument's comma",
       "WITH M := INPUT(BIGINT) SELECT IF(M > 0 -- c\n, M, 1) AS r "
       "FOR M := BIND_VALUES(ARRAY[2, 0])"},
      {"before AS of a cast",
       "SELECT CAST(DATE '2024-01-31' + INTERVAL -- c\n '1 month 2 days' AS VARCHAR) AS a"},
      {"before USING of a macro",
       "WITH K := INPUT(BIGINT), F := MACRO(K * 5 -- c\n USING K) SELECT F(K) AS r "
       "FOR K := BIND_VALUES(ARRAY[1, 2])"},
      {"before the parenthesis closing a FILTER",
       "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), X := SUM(K) FILTER (WHERE K > 1 -- c\n) "
       "GROUP BY G SELECT G, X FOR (K, G) := BIND_VALUES(ARRAY(ROW(3, 1), ROW(5, 1)))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = formatted_text(c.request);
    const std::size_t at = once.find("-- c");
    ASSERT_NE(at, std::string::npos) << once;
    EXPECT_EQ(once.substr(at, once.find('\n', at) - at), "-- c") << once;
    EXPECT_EQ(once.find("-- c", at + 1), std::string::npos) << once;
    EXPECT_EQ(formatted_text(once), once);
    EXPECT_EQ(comparable_sql(once), comparable_sql(c.request));
  }
}

// A comment after an argument of a call written as a function, or after an element of an
// array or a row, is printed after that argument: the call records it among its operands'
// comments, which these calls did not read, so that FORMAT dropped it.
TEST(FormatRoundTrip, ACommentAfterAnArgumentStaysAfterIt) {
  translator::install_feature_model_hooks();
  const struct {
    const char* name;
    const char* request;
    const char* kept;
  } cases[] = {
      {"block comment in a function", "SELECT ABS(-1 /* c */) AS r", "ABS(-1 /* c */)"},
      {"block comment before a comma", "SELECT POW(2 /* c */, 3) AS r", "POW(2 /* c */, 3)"},
      {"line comment in a function", "SELECT POW(2 -- c\n, 3) AS r", "POW(2 -- c\n"},
      {"line comment inside a literal",
       "SELECT DATE_DIFF(DATE '2024-02-01', DATE -- c\n '2024-01-31', 'month') AS r",
       "'2024-01-31' -- c\n"},
      {"block comment in an array", "SELECT ARRAY[10 /* c */, 20] AS r", "ARRAY[10 /* c */, 20]"},
      {"line comment in an array", "SELECT ARRAY[10 -- c\n, 20] AS r", "10 -- c\n"},
      {"line comment in a row", "SELECT ROW(1, 2 -- c\n) AS r", "2 -- c\n"},
      {"block comment before a field name", "SELECT ROW(0 /* c */ AS n) AS r",
       "ROW(0 /* c */ AS n)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = formatted_text(c.request);
    EXPECT_NE(once.find(c.kept), std::string::npos) << once;
    std::size_t written = 0;
    for (const std::string_view mark : {"/* c */", "-- c"})
      for (std::size_t at = once.find(mark); at != std::string::npos; at = once.find(mark, at + 1))
        ++written;
    EXPECT_EQ(written, 1U) << once;
    EXPECT_EQ(formatted_text(once), once);
    // A commented literal of an item written with AS is a column of its own in the SQL, one
    // the item written := does not have: the rows are compared.
    const auto rows = [](const std::string& request) {
      const Outcome out = compile_request(request.c_str(), LanguageEnum::DUCKDB,
                                          SqlEmitter::SQLGLOT, "default", "default");
      EXPECT_FALSE(out.error) << request;
      return rows_of_answer(out.response, request);
    };
    EXPECT_EQ(rows(once), rows(c.request));
  }
}

// An expression written more than once is one feature, which holds the comments written at
// any of its places: FORMAT writes them at the first place only, where every place printed
// them (thirty times in a sum of thirty equal fields).
TEST(FormatRoundTrip, TheCommentOfARepeatedExpressionIsPrintedOnce) {
  translator::install_feature_model_hooks();
  const struct {
    const char* name;
    const char* request;
  } cases[] = {
      {"block comment inside the second of three",
       "WITH A := INPUT(ROW(a BIGINT)) SELECT A[a] + A /* c */ [a] + A[a] AS x "
       "FOR A := BIND_VALUE(ROW(1 AS a))"},
      {"line comment inside the first",
       "WITH A := INPUT(ROW(a BIGINT)) SELECT A -- c\n[a] + A[a] AS x "
       "FOR A := BIND_VALUE(ROW(1 AS a))"},
      {"in two items",
       "WITH A := INPUT(ROW(a BIGINT)) SELECT A[a] AS x, A /* c */ [a] + 1 AS y "
       "FOR A := BIND_VALUE(ROW(1 AS a))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = formatted_text(c.request);
    std::size_t written = 0;
    for (const std::string_view mark : {"/* c */", "-- c"})
      for (std::size_t at = once.find(mark); at != std::string::npos; at = once.find(mark, at + 1))
        ++written;
    EXPECT_EQ(written, 1U) << once;
    EXPECT_EQ(formatted_text(once), once);
    EXPECT_EQ(comparable_sql(once), comparable_sql(c.request));
  }
}

// A line comment of a call that stands after no parameter of it (after its opening
// parenthesis, or after its closing one before the alias) trails the call: the call writes
// only those it places after a parameter, and the item left the others out as well.
TEST(FormatRoundTrip, ALineCommentOfACallAfterNoParameterIsKept) {
  translator::install_feature_model_hooks();
  const struct {
    const char* name;
    const char* request;
  } cases[] = {
      {"after the opening parenthesis", "SELECT ABS( -- c\n-1) AS r, 2 AS s"},
      {"after the closing parenthesis", "SELECT ABS(-1) -- c\n AS r, 2 AS s"},
      {"two parameters",
       "SELECT DATE_DIFF( -- c\n'day', DATE '2024-01-01', DATE '2024-01-03') AS d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = formatted_text(c.request);
    const std::size_t first = once.find("-- c");
    ASSERT_NE(first, std::string::npos) << once;
    EXPECT_EQ(once.find("-- c", first + 1), std::string::npos) << once;
    EXPECT_EQ(formatted_text(once), once);
    EXPECT_EQ(comparable_sql(once), comparable_sql(c.request));
  }
}

// A comment written inside the body of a RECURSE or a TRANSFORM, or between the body and the
// tokens around it, is the body's own: the body is formatted from its text, comments
// included, so the comment is printed there alone, and the next formatting finds it there
// again.
TEST(FormatRoundTrip, ACommentInsideABodyIsPrintedOnce) {
  translator::install_feature_model_hooks();
  const struct {
    const char* name;
    const char* request;
    const char* comment;
  } cases[] = {
      {"recurse",
       "WITH s := ROW(1 AS n, 0 AS m), r := s.RECURSE(SELECT PREV[n] + 1 AS n /* body */, "
       "PREV[m] AS m MAX_LEVEL 3) SELECT r",
       "/* body */"},
      {"chained transform",
       "SELECT ARRAY[ROW(1 AS a, 2 AS b), ROW(3 AS a, 4 AS b)].TRANSFORM(SELECT SUM(a) AS s "
       "/* body */, SUM(b) AS t) AS t",
       "/* body */"},
      {"transform with a line comment",
       "WITH arr := ARRAY[ROW(1 AS a), ROW(2 AS a)] SELECT TRANSFORM(arr USING (SELECT SUM(a) "
       "AS s -- body\n, COUNT(*) AS n)) AS t",
       "-- body"},
      // Before the first token of the body and after its last one.
      {"before a recurse body",
       "WITH s := ROW(1 AS n), r := s.RECURSE(/* first */ SELECT PREV[n] + 1 AS n MAX_LEVEL 3) "
       "SELECT r",
       "/* first */"},
      {"after the select keyword of a recurse body",
       "WITH s := ROW(1 AS n), r := s.RECURSE(SELECT /* after */ PREV[n] + 1 AS n MAX_LEVEL 3) "
       "SELECT r",
       "/* after */"},
      {"line comment before MAX_LEVEL",
       "WITH s := ROW(1 AS n), r := s.RECURSE(SELECT PREV[n] + 1 AS n -- last\nMAX_LEVEL 3) "
       "SELECT r",
       "-- last"},
      // The body is compiled inside a longer request: the comment ends its line there.
      {"line comment before WHILE",
       "WITH s := ROW(1 AS n), r := s.RECURSE(SELECT PREV[n] + 1 AS n -- last\n WHILE n < 3 "
       "MAX_LEVEL 5) SELECT r",
       "-- last"},
      {"line comment before the closing parenthesis of a transform",
       "SELECT ARRAY[ROW(1 AS a), ROW(2 AS a)].TRANSFORM(SELECT SUM(a) AS s -- last\n) AS t",
       "-- last"},
  };
  const auto rows = [](const std::string& request) {
    const Outcome out = compile_request(request.c_str(), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT,
                                        "default", "default");
    EXPECT_FALSE(out.error) << request << ": " << out.message;
    return out.error ? std::vector<std::vector<Value>>{} : rows_of_answer(out.response, request);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = formatted_text(c.request);
    const std::size_t first = once.find(c.comment);
    ASSERT_NE(first, std::string::npos) << once;
    EXPECT_EQ(once.find(c.comment, first + 1), std::string::npos) << once;
    EXPECT_EQ(formatted_text(once), once);
    EXPECT_EQ(rows(once), rows(c.request));
  }
}

// A comment after an operator or a list comma is the operand's before it, and one before
// the AS of an item trails the item: given to the operation (or to the operand the item's
// expression ends with), it was printed after the whole operation, where the next
// formatting gave it to the innermost operand there and laid the text out anew.
TEST(FormatRoundTrip, ACommentBetweenOperandsKeepsItsPlace) {
  translator::install_feature_model_hooks();
  const struct {
    const char* name;
    const char* request;
    const char* formatted;
  } cases[] = {
      {"block comment before AS", "SELECT 3 ^ 40 /* c */ AS r",
       "SELECT\n    r := 3 ^ 40 /* c */\n;"},
      {"line comment before AS", "SELECT 1.5 // 0.1 -- c\n AS r",
       "SELECT\n    r := 1.5 // 0.1 -- c\n;"},
      {"after the first of two additions", "SELECT 1 + -- c\n 2 + 3 AS t",
       "SELECT\n    t := 1 -- c\n            + 2\n    + 3\n;"},
      {"after the second of two additions", "SELECT 1 + 2 + -- c\n 3 AS t",
       "SELECT\n    t := 1\n            + 2 -- c\n    + 3\n;"},
      {"after a comparison in WHERE", "WITH x := 3 SELECT x WHERE x > -- c\n 5",
       "WITH\n    x := 3\nSELECT\n    x\nWHERE x -- c\n        > 5\n;"},
      {"after the comma of a call", "SELECT ROUND(2.5, -- c\n 1) AS r",
       "SELECT\n    r := ROUND(\n        2.5, -- c\n        1\n    )\n;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = formatted_text(c.request);
    EXPECT_EQ(once, c.formatted);
    EXPECT_EQ(formatted_text(once), once);
    EXPECT_EQ(comparable_sql(once), comparable_sql(c.request));
  }
}

// A comment after the value of IN or of a cast, or after an element of an IN list, is
// printed there: the hooks printed the value and the elements without the comments the call
// records for them, so that FORMAT dropped the comment.
TEST(FormatRoundTrip, ACommentInAnInListOrACastIsKept) {
  translator::install_feature_model_hooks();
  const struct {
    const char* name;
    const char* request;
    const char* formatted;
  } cases[] = {
      {"after the value", "SELECT 'a' /* c */ IN ('a', 'b') AS r",
       "SELECT\n    r := 'a' /* c */ IN ('a', 'b')\n;"},
      {"after an element", "SELECT 2 IN (1 /* c */, 2) AS r",
       "SELECT\n    r := 2 IN (1 /* c */, 2)\n;"},
      {"line comment after the last element", "SELECT 2 IN (1, 2 -- c\n) AS r",
       "SELECT\n    r := 2 IN (1, 2 -- c\n    )\n;"},
      {"line comment before NOT IN", "SELECT 2 -- c\n NOT IN (1, 3) AS r",
       "SELECT\n    r := 2 -- c\n    NOT IN (1, 3)\n;"},
      {"before the suffix cast", "SELECT DIVIDE_TYPE(NULL /* c */ ::BIGINT, 2) AS r",
       "SELECT\n    r := DIVIDE_TYPE(NULL /* c */::BIGINT, 2)\n;"},
      {"line comment before AS of a cast", "SELECT CAST(1.5 -- c\n AS DECIMAL(30,20)) + 1 AS q",
       "SELECT\n    q := CAST(1.5 -- c\n        AS DECIMAL(30,20)) + 1\n;"},
  };
  const auto rows = [](const std::string& request) {
    const Outcome out = compile_request(request.c_str(), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT,
                                        "default", "default");
    EXPECT_FALSE(out.error) << request << ": " << out.message;
    return out.error ? std::vector<std::vector<Value>>{} : rows_of_answer(out.response, request);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = formatted_text(c.request);
    EXPECT_EQ(once, c.formatted);
    EXPECT_EQ(formatted_text(once), once);
    EXPECT_EQ(rows(once), rows(c.request));
  }
}

// A comment after an argument of an aggregate, ZIP, ROW or a call to a MACRO, after the operand
// of a sign or of AND and OR, or after the last element before the closing parenthesis is
// printed once and formats to itself: those hooks printed their operands without the
// comments the call records for them, and the comment after a field name was looked for on
// the other feature the parser made for that name, so FORMAT dropped it.
TEST(FormatRoundTrip, ACommentAfterAnOperandOrBeforeAClosingParenthesisIsKept) {
  translator::install_feature_model_hooks();
  const struct {
    const char* name;
    const char* request;
    const char* formatted;
  } cases[] = {
      {"after an aggregate's argument", "SELECT SUM(1 /* c */ ) AS r",
       "SELECT\n    r := SUM(1 /* c */)\n;"},
      {"after a ZIP name before a comma", "SELECT ZIP(ARRAY[1, 2] AS a -- c\n, ARRAY[3, 4]) AS z",
       "SELECT\n    z := ZIP(ARRAY[1, 2] AS a -- c\n        , ARRAY[3, 4])\n;"},
      {"after the last ZIP name", "SELECT ZIP(ARRAY[1, 2] AS -- c\n a) AS z",
       "SELECT\n    z := ZIP(ARRAY[1, 2] AS a -- c\n    )\n;"},
      {"after the last ROW field name", "SELECT ROW(1 AS a -- c\n) AS r",
       "SELECT\n    r := ROW(1 -- c\n        AS a)\n;"},
      {"after the operator AND", "SELECT TRUE AND -- c\n FALSE AS r",
       "SELECT\n    r := TRUE -- c\n            AND FALSE\n;"},
      {"before OR", "SELECT FALSE /* c */ OR TRUE AS r",
       "SELECT\n    r := FALSE /* c */\n            OR TRUE\n;"},
      {"inside a chain of signs", "SELECT - - -- c\n - 3 AS x", "SELECT\n    x := - - -3 -- c\n;"},
      {"after a sign's operand", "SELECT - -3 -- c\n AS x", "SELECT\n    x := - -3 -- c\n;"},
      {"after the parenthesis of a chained MACRO call",
       "WITH A := 1, G := A.F( -- c\n), F := MACRO(A * 2 USING A) SELECT G",
       "WITH\n    a := 1,\n    g := a.\"F\"( -- c\n    ),\n    f := MACRO(a * 2 USING a)\n"
       "SELECT\n    g\n;"},
      {"after the receiver of a chained MACRO call",
       "WITH A := 1, G := A /* c */ .F(), F := MACRO(A * 2 USING A) SELECT G",
       "WITH\n    a := 1,\n    g := a /* c */.\"F\"(),\n    f := MACRO(a * 2 USING a)\nSELECT\n"
       "    g\n;"},
      // A bound name's comment stays after that name, also where the name is selected.
      {"after the names a FOR binding binds",
       "WITH K := INPUT(BIGINT), V := INPUT(BIGINT) SELECT K, V FOR (K /* c */, V -- d\n) := "
       "BIND_VALUES(ARRAY(ROW(1, 2), ROW(3, 4)))",
       "WITH\n    k := INPUT(BIGINT),\n    v := INPUT(BIGINT)\nSELECT\n    k,\n    v\nFOR\n    "
       "(k /* c */, v -- d\n    ) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(3, 4)))\n;"},
      {"after the name of each FOR CROSS binding",
       "WITH K := INPUT(BIGINT), V := INPUT(BIGINT) SELECT K, V FOR CROSS K -- c\n:= "
       "BIND_VALUES(ARRAY(1, 2)), V /* d */ := BIND_VALUES(ARRAY(3))",
       "WITH\n    k := INPUT(BIGINT),\n    v := INPUT(BIGINT)\nSELECT\n    k,\n    v\nFOR CROSS\n"
       "    k -- c\n    := BIND_VALUES(ARRAY(1, 2)),\n    v /* d */ := BIND_VALUES(ARRAY(3))\n;"},
      {"after a parenthesised literal", "SELECT (1 /* c */) + 2 AS a",
       "SELECT\n    a := (1 /* c */) + 2\n;"},
      {"after a parenthesised input",
       "WITH K := INPUT(BIGINT) SELECT K, (K -- c\n) * 2 AS a FOR K := BIND_VALUES(ARRAY(1, 2))",
       "WITH\n    k := INPUT(BIGINT)\nSELECT\n    k,\n    a := (k -- c\n    ) * 2\nFOR\n    k := "
       "BIND_VALUES(ARRAY(1, 2))\n;"},
      {"after the base of a chained RECURSE",
       "WITH S := ROW(0 AS n), R := S /* c */ .RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL 3) SELECT "
       "R",
       "WITH\n    s := ROW(0 AS n),\n    r := s /* c */.RECURSE(SELECT n := prev[n] + 1 MAX_LEVEL "
       "3)\nSELECT\n"
       "    r\n;"},
      {"after the base of a chained RECURSE, to the end of the line",
       "WITH S := ROW(0 AS n), R := S -- c\n.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL 3) SELECT R",
       "WITH\n    s := ROW(0 AS n),\n    r := s -- c\n    .RECURSE(SELECT n := prev[n] + 1 "
       "MAX_LEVEL "
       "3)\nSELECT\n"
       "    r\n;"},
      {"after the array of BIND_VALUES",
       "WITH K := INPUT(BIGINT) SELECT K FOR K := BIND_VALUES(ARRAY(1, 2) /* c */)",
       "WITH\n    k := INPUT(BIGINT)\nSELECT\n    k\nFOR\n    k := BIND_VALUES(ARRAY(1, 2) /* c "
       "*/)\n;"},
      {"after a field in brackets", "WITH A := ROW(1 AS x, 2 AS y) SELECT A[x /* c */, y] AS r",
       "WITH\n    a := ROW(1 AS x, 2 AS y)\nSELECT\n    r := a[x /* c */, y]\n;"},
      {"after the one field in brackets", "WITH A := ROW(1 AS x) SELECT A[x -- c\n] AS r",
       "WITH\n    a := ROW(1 AS x)\nSELECT\n    r := a[x -- c\n    ]\n;"},
      {"after the binding of an inline column",
       "WITH O := INPUT(BIGINT), T := INLINE_COLUMNS(id BIGINT BIND TO O /* c */, amt BIGINT "
       "FROM CSV(id,amt\n2,5)) SELECT O, T[amt] AS a FOR O := BIND_VALUES(ARRAY(2))",
       "WITH\n    o := INPUT(BIGINT),\n    t := INLINE_COLUMNS(\n        id BIGINT BIND TO o /* c "
       "*/,\n        amt BIGINT\n        FROM CSV(id,amt\n2,5)\n    )\nSELECT\n    o,\n"
       "    a := t[amt]\nFOR\n    o := BIND_VALUES(ARRAY(2))\n;"},
      {"after the argument of a window call",
       "WITH G := INPUT(BIGINT), K := INPUT(BIGINT), P := PRODUCT(K /* c */) OVER (PARTITION BY "
       "G) SELECT G, K, P FOR (G, K) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(1, 3)))",
       "WITH\n    g := INPUT(BIGINT),\n    k := INPUT(BIGINT),\n    p := PRODUCT(k /* c */) OVER "
       "(PARTITION BY g)\nSELECT\n    g,\n    k,\n    p\nFOR\n    (g, k) := "
       "BIND_VALUES(ARRAY(ROW(1, 2), ROW(1, 3)))\n;"},
      // The arguments, the PARTITION BY keys and the ORDER BY items of a window call share the
      // places of their comments: a comment stands after the first element at its place.
      {"in the predicate and after the PARTITION BY key of a window call",
       "WITH G := INPUT(BIGINT), K := INPUT(BIGINT), P := SUM(K) FILTER (WHERE (K > 2) /* c */) "
       "OVER (PARTITION BY G /* d */) SELECT G, K, P FOR (G, K) := BIND_VALUES(ARRAY(ROW(1, 2), "
       "ROW(1, 3)))",
       "WITH\n    g := INPUT(BIGINT),\n    k := INPUT(BIGINT),\n    p := SUM(k /* d */) FILTER "
       "(WHERE (k > 2) /* c */) OVER (PARTITION BY g)\nSELECT\n    g,\n    k,\n    p\nFOR\n"
       "    (g, k) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(1, 3)))\n;"},
      {"after the PARTITION BY key of a window call without argument",
       "WITH G := INPUT(BIGINT), K := INPUT(BIGINT), P := COUNT(*) OVER (PARTITION BY G /* d */) "
       "SELECT G, K, P FOR (G, K) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(1, 3)))",
       "WITH\n    g := INPUT(BIGINT),\n    k := INPUT(BIGINT),\n    p := COUNT(*) OVER (PARTITION "
       "BY g /* d */)\nSELECT\n    g,\n    k,\n    p\nFOR\n    (g, k) := "
       "BIND_VALUES(ARRAY(ROW(1, 2), ROW(1, 3)))\n;"},
      {"after ORDER BY items of a window call past its arguments and keys",
       "WITH G := INPUT(BIGINT), K := INPUT(BIGINT), P := SUM(K) OVER (PARTITION BY G /* d */, K "
       "ORDER BY K /* o */, G, K /* o3 */) SELECT G, K, P FOR (G, K) := "
       "BIND_VALUES(ARRAY(ROW(1, 2), ROW(1, 3)))",
       "WITH\n    g := INPUT(BIGINT),\n    k := INPUT(BIGINT),\n    p := SUM(k /* d */ /* o */) "
       "OVER (\n        PARTITION BY g,\n        k\n        ORDER BY k,\n        g,\n        k "
       "/* o3 */\n    )\nSELECT\n    g,\n    k,\n    p\nFOR\n    (g, k) := "
       "BIND_VALUES(ARRAY(ROW(1, 2), ROW(1, 3)))\n;"},
      // Printed after the direction, a sort item's comment was the whole call's on the next
      // pass, which printed it after the call.
      {"before the direction of a window call's sort item",
       "WITH G := INPUT(BIGINT), K := INPUT(BIGINT), P := DENSE_RANK() OVER (ORDER BY K /* o */ "
       "DESC, G -- g\n ASC) SELECT G, K, P FOR (G, K) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(1, 3)))",
       "WITH\n    g := INPUT(BIGINT),\n    k := INPUT(BIGINT),\n    p := DENSE_RANK() OVER (ORDER "
       "BY k /* o */ DESC, g -- g\n        ASC)\nSELECT\n    g,\n    k,\n    p\nFOR\n    (g, k) "
       ":= BIND_VALUES(ARRAY(ROW(1, 2), ROW(1, 3)))\n;"},
      {"after the frame offsets of a window call",
       "WITH G := INPUT(BIGINT), K := INPUT(BIGINT), P := SUM(K) OVER (ORDER BY K ROWS BETWEEN 1 "
       "/* f */ PRECEDING AND 1 -- e\n FOLLOWING) SELECT G, K, P FOR (G, K) := "
       "BIND_VALUES(ARRAY(ROW(1, 2), ROW(1, 3)))",
       "WITH\n    g := INPUT(BIGINT),\n    k := INPUT(BIGINT),\n    p := SUM(k) OVER (\n"
       "        ORDER BY k\n        ROWS BETWEEN 1 /* f */ PRECEDING AND 1 -- e\n"
       "        FOLLOWING\n    )\nSELECT\n    g,\n    k,\n    p\nFOR\n    (g, k) := "
       "BIND_VALUES(ARRAY(ROW(1, 2), ROW(1, 3)))\n;"},
      // A call of a macro keeps its operands' comments; the one of an input selected too
      // stays at the call only.
      {"after the argument of a macro call",
       "WITH K := INPUT(BIGINT), M := MACRO(K * 3 USING K) SELECT K, M(K /* c */) AS r FOR K := "
       "BIND_VALUES(ARRAY(1, 2))",
       "WITH\n    k := INPUT(BIGINT),\n    m := MACRO(k * 3 USING k)\nSELECT\n    k,\n    r := "
       "\"M\"(k /* c */)\nFOR\n    k := BIND_VALUES(ARRAY(1, 2))\n;"},
      {"after each argument of a macro call",
       "WITH A := INPUT(BIGINT), C := INPUT(BIGINT), B := A * 10 + C, N := MACRO(B USING A, C), X "
       ":= N(C -- c\n, 5 /* d */) SELECT X FOR C := BIND_VALUES(ARRAY(1, 2))",
       "WITH\n    a := INPUT(BIGINT),\n    c := INPUT(BIGINT),\n    b := a * 10 + c,\n    n := "
       "MACRO(b USING a,\n    c),\n    x := \"N\"(c -- c\n        , 5 /* d */)\nSELECT\n    x\n"
       "FOR\n    c := BIND_VALUES(ARRAY(1, 2))\n;"},
      {"after the ARRAY of BIND_VALUES",
       "WITH K := INPUT(BIGINT) SELECT K FOR K := BIND_VALUES(ARRAY -- c\n(1, 2))",
       "WITH\n    k := INPUT(BIGINT)\nSELECT\n    k\nFOR\n    k := BIND_VALUES(ARRAY(1, 2) -- c\n  "
       "  )\n;"},
  };
  const auto rows = [](const std::string& request) {
    const Outcome out = compile_request(request.c_str(), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT,
                                        "default", "default");
    EXPECT_FALSE(out.error) << request << ": " << out.message;
    return out.error ? std::vector<std::vector<Value>>{} : rows_of_answer(out.response, request);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = formatted_text(c.request);
    EXPECT_EQ(once, c.formatted);
    EXPECT_EQ(formatted_text(once), once);
    EXPECT_EQ(rows(once), rows(c.request));
  }
}

// An expression written twice is one feature, which holds the comment written inside either
// occurrence: printed where the selection writes it, the comment is not printed again by the
// WHERE, ORDER BY or a RECURSE body's WHILE, which wrote the comments its calls record each
// time while the comments around a feature were kept to one place.
TEST(FormatRoundTrip, ACommentInARepeatedExpressionIsPrintedOnce) {
  translator::install_feature_model_hooks();
  const struct {
    const char* name;
    const char* request;
    const char* formatted;
  } cases[] = {
      {"written in the selection",
       "WITH P := ROW(1 AS n) SELECT P /* c */ [n] + 1 AS n WHERE P[n] < 3",
       "WITH\n    p := ROW(1 AS n)\nSELECT\n    n := p /* c */ [n] + 1\nWHERE p[n] < 3\n;"},
      {"written in WHERE, read in ORDER BY",
       "WITH P := ROW(1 AS n) SELECT P[n] + 1 AS n WHERE P /* c */ [n] < 3 ORDER BY P[n]",
       "WITH\n    p := ROW(1 AS n)\nSELECT\n    n := p /* c */ [n] + 1\nWHERE p[n] < 3\n"
       "ORDER BY p[n]\n;"},
      {"in a RECURSE body's selection",
       "WITH S := ROW(1 AS id, 0 AS n), R := S.RECURSE(SELECT PREV /* c */ [n] + 1 AS n "
       "WHILE PREV[n] < 3 MAX_LEVEL 5) SELECT R",
       "WITH\n    s := ROW(1 AS id, 0 AS n),\n    r := s.RECURSE(\n"
       "        SELECT n := prev /* c */ [n] + 1\n        WHILE prev[n] < 3\n"
       "        MAX_LEVEL 5\n    )\nSELECT\n    r\n;"},
      {"a line comment in a RECURSE body's WHILE",
       "WITH S := ROW(1 AS id, 0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n "
       "WHILE PREV -- c\n[n] < 3 MAX_LEVEL 5) SELECT R",
       "WITH\n    s := ROW(1 AS id, 0 AS n),\n    r := s.RECURSE(\n"
       "        SELECT n := prev -- c\n        [n]\n        + 1\n        WHILE prev[n] < 3\n"
       "        MAX_LEVEL 5\n    )\nSELECT\n    r\n;"},
  };
  const auto rows = [](const std::string& request) {
    const Outcome out = compile_request(request.c_str(), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT,
                                        "default", "default");
    EXPECT_FALSE(out.error) << request << ": " << out.message;
    return out.error ? std::vector<std::vector<Value>>{} : rows_of_answer(out.response, request);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = formatted_text(c.request);
    EXPECT_EQ(once, c.formatted);
    EXPECT_EQ(formatted_text(once), once);
    EXPECT_EQ(rows(once), rows(c.request));
  }
}

// A block comment after an argument before its comma, after the right operand of an operator,
// after a GROUP BY key or inside an aggregate's FILTER formats to itself: the comma of a
// commented argument list came before the comment, the right operand's comment took the
// operator to a line of its own, and the aggregate hooks printed no comment of a key or of
// a filter, so that the next pass moved the comment or dropped it.
TEST(FormatRoundTrip, ACommentInAListOrAnAggregateClauseFormatsToItself) {
  translator::install_feature_model_hooks();
  const char* const zipped =
      "SELECT ZIP(ARRAY[1, 1] AS g, ARRAY[2, 1] AS o, ARRAY['b', 'a'] AS s).TRANSFORM(";
  const struct {
    const char* name;
    std::string request;
    std::string formatted;
  } cases[] = {
      {"before the comma of a variadic call",
       "WITH I := ARRAY[ROW(1 AS k)], O := ARRAY[ROW(2 AS j)] SELECT ARRAY_MERGE(I /* c */ , O) "
       "AS m",
       "WITH\n    i := ARRAY[ROW(1 AS k)],\n    o := ARRAY[ROW(2 AS j)]\nSELECT\n"
       "    m := ARRAY_MERGE(\n        i /* c */,\n        o\n    )\n;"},
      {"after the right operand", "SELECT 7 // CAST(1.5 AS DECIMAL(4,2) /* c */) AS q",
       "SELECT\n    q := 7 // CAST(1.5 AS DECIMAL(4,2)) /* c */\n;"},
      {"after a GROUP BY key",
       std::string(zipped) + "SELECT MIN(s) GROUP BY g /* c */\n)"
                             ".UNWRAP_ONE() AS r",
       "SELECT\n    r := ZIP(ARRAY[1, 1] AS g, ARRAY[2, 1] AS o, ARRAY['b', 'a'] AS s).TRANSFORM(\n"
       "        SELECT MIN(s) GROUP BY g /* c */\n    ).UNWRAP_ONE()\n;"},
      {"after the GROUP BY key of STRING_AGG",
       std::string(zipped) + "SELECT STRING_AGG(s, '|' ORDER BY o) GROUP BY g /* c */\n)"
                             ".UNWRAP_ONE() AS r",
       "SELECT\n    r := ZIP(ARRAY[1, 1] AS g, ARRAY[2, 1] AS o, ARRAY['b', 'a'] AS s).TRANSFORM(\n"
       "        SELECT STRING_AGG(s, '|' ORDER BY o) GROUP BY g /* c */\n    ).UNWRAP_ONE()\n;"},
      {"inside FILTER",
       std::string(zipped) + "SELECT SUM(o) FILTER (WHERE o > 1 /* c */) AS t)"
                             ".UNWRAP_ONE() AS r",
       "SELECT\n    r := ZIP(ARRAY[1, 1] AS g, ARRAY[2, 1] AS o, ARRAY['b', 'a'] AS s).TRANSFORM(\n"
       "        SELECT t := SUM(o) FILTER (WHERE o > 1 /* c */)\n    ).UNWRAP_ONE()\n;"},
  };
  const auto rows = [](const std::string& request) {
    const Outcome out = compile_request(request.c_str(), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT,
                                        "default", "default");
    EXPECT_FALSE(out.error) << request << ": " << out.message;
    return out.error ? std::vector<std::vector<Value>>{} : rows_of_answer(out.response, request);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = formatted_text(c.request);
    EXPECT_EQ(once, c.formatted);
    EXPECT_EQ(formatted_text(once), once);
    EXPECT_EQ(rows(once), rows(c.request));
  }
}

// Two hyphens inside a string literal open no comment: the parenthesis closing a TRANSFORM
// body and the comma after a definition whose arguments carry comments stay on their line,
// where the printer moved them to the next one as if the literal ended in a line comment.
TEST(FormatRoundTrip, HyphensInALiteralAreNoComment) {
  translator::install_feature_model_hooks();
  const struct {
    const char* name;
    const char* request;
    const char* formatted;
  } cases[] = {
      {"transform body",
       "WITH arr := ARRAY[ROW(1 AS a), ROW(2 AS a)] SELECT TRANSFORM(arr USING (SELECT 'a--b' "
       "AS s)) AS t",
       "WITH\n    arr := ARRAY[ROW(1 AS a), ROW(2 AS a)]\nSELECT\n"
       "    t := TRANSFORM(arr USING (SELECT s := 'a--b'))\n;"},
      {"definition before a comma", "SELECT POW(2 /* c */, LENGTH('a--b')) AS r, 1 AS s",
       "SELECT\n    r := POW(2 /* c */, LENGTH('a--b')),\n    s := 1\n;"},
      {"a real line comment still ends the body",
       "WITH arr := ARRAY[ROW(1 AS a), ROW(2 AS a)] SELECT TRANSFORM(arr USING (SELECT 'a' AS s "
       "-- c\n)) AS t",
       "WITH\n    arr := ARRAY[ROW(1 AS a), ROW(2 AS a)]\nSELECT\n    t := TRANSFORM(\n        "
       "arr\n"
       "        USING (SELECT\n            s := 'a' -- c\n        )\n    )\n;"},
  };
  const auto rows = [](const std::string& request) {
    const Outcome out = compile_request(request.c_str(), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT,
                                        "default", "default");
    EXPECT_FALSE(out.error) << request << ": " << out.message;
    return out.error ? std::vector<std::vector<Value>>{} : rows_of_answer(out.response, request);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = formatted_text(c.request);
    EXPECT_EQ(once, c.formatted);
    EXPECT_EQ(formatted_text(once), once);
    EXPECT_EQ(rows(once), rows(c.request));
  }
}

// A comment inside an operand that a call keeps as its source text (EVAL_CONST's expression,
// EXTEND's items and condition after ON) is printed by that text alone: given to the call's
// feature as well, it came out a second time after the call's closing parenthesis.
TEST(FormatRoundTrip, ACommentInsideAKeptTextIsPrintedOnce) {
  translator::install_feature_model_hooks();
  const std::string extend_head =
      "WITH\n    k := INPUT(BIGINT),\n    v := INPUT(BIGINT),\n    b := ROW(k AS k),\n"
      "    w := EXTEND(\n        b\n";
  const std::string extend_tail =
      "    )\nSELECT\n    k,\n    w\nFOR\n    k := BIND_VALUES(ARRAY[1, 2]),\n"
      "    NESTED v := BIND_VALUES(ARRAY[1, 2, 3])\n;";
  const struct {
    const char* name;
    std::string request;
    std::string formatted;
  } cases[] = {
      {"block comment in EVAL_CONST", "SELECT EVAL_CONST(1 /* c */ + 1 AS BIGINT) AS f",
       "SELECT\n    f := EVAL_CONST(1 /* c */ + 1 AS BIGINT)\n;"},
      {"line comment in EVAL_CONST", "SELECT EVAL_CONST(2 -- c\n* 3 AS BIGINT) AS f",
       "SELECT\n    f := EVAL_CONST(2 -- c\n* 3 AS BIGINT)\n;"},
      {"in an item of EXTEND with ON",
       "WITH k := INPUT(BIGINT), v := INPUT(BIGINT), b := ROW(k AS k), w := EXTEND(b WITH "
       "COUNT( /* c */ *) AS n ON v > BASE[k]) SELECT k, w FOR k := BIND_VALUES(ARRAY[1, 2]), "
       "NESTED v := BIND_VALUES(ARRAY[1, 2, 3])",
       extend_head + "        WITH COUNT( /* c */ *) AS n\n        ON V > BASE[K]\n" + extend_tail},
      {"in the condition of EXTEND",
       "WITH k := INPUT(BIGINT), v := INPUT(BIGINT), b := ROW(k AS k), w := EXTEND(b WITH "
       "SUM(v) AS s ON v > -- c\nBASE[k]) SELECT k, w FOR k := BIND_VALUES(ARRAY[1, 2]), "
       "NESTED v := BIND_VALUES(ARRAY[1, 2, 3])",
       extend_head + "        WITH SUM(V) AS s\n        ON V > -- c\nBASE[K]\n" + extend_tail},
      // A comment in inline rows is data of the rows.
      {"in the rows of INLINE_COLUMNS",
       "WITH O := INPUT(BIGINT), T := INLINE_COLUMNS(id BIGINT BIND TO O, v VARCHAR FROM "
       "CSV(id,v\n1, /* c */ 5\n2,6)) SELECT O, T[v] AS a FOR O := BIND_VALUES(ARRAY(1, 2))",
       "WITH\n    o := INPUT(BIGINT),\n    t := INLINE_COLUMNS(\n        id BIGINT BIND TO o,\n"
       "        v VARCHAR\n        FROM CSV(id,v\n1, /* c */ 5\n2,6)\n    )\nSELECT\n"
       "    o,\n    a := t[v]\nFOR\n    o := BIND_VALUES(ARRAY(1, 2))\n;"},
      {"after a value in the rows of BIND_COLUMNS",
       "WITH K := INPUT(BIGINT), D := INPUT(VARCHAR) SELECT K, D FOR (K, D) := BIND_COLUMNS(k, d "
       "FROM CSV(k,d\n1, /* c */ 5))",
       "WITH\n    k := INPUT(BIGINT),\n    d := INPUT(VARCHAR)\nSELECT\n    k,\n    d\nFOR\n"
       "    (k, d) := BIND_COLUMNS(\n        k,\n        d\n        FROM CSV(k,d\n1, /* c */ 5)\n"
       "    )\n;"},
      {"on a line of its own in the rows of BIND_COLUMNS",
       "WITH K := INPUT(VARCHAR), D := INPUT(VARCHAR) SELECT K, D FOR (K, D) := BIND_COLUMNS(k, d "
       "FROM CSV(k,d\n-- d,x\na,b /* c */))",
       "WITH\n    k := INPUT(VARCHAR),\n    d := INPUT(VARCHAR)\nSELECT\n    k,\n    d\nFOR\n"
       "    (k, d) := BIND_COLUMNS(\n        k,\n        d\n        FROM CSV(k,d\n-- d,x\n"
       "a,b /* c */)\n    )\n;"},
  };
  const auto rows = [](const std::string& request) {
    const Outcome out = compile_request(request.c_str(), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT,
                                        "default", "default");
    EXPECT_FALSE(out.error) << request << ": " << out.message;
    return out.error ? std::vector<std::vector<Value>>{} : rows_of_answer(out.response, request);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = formatted_text(c.request);
    EXPECT_EQ(once, c.formatted);
    EXPECT_EQ(formatted_text(once), once);
    EXPECT_EQ(rows(once), rows(c.request));
  }
}

// --- nested requests' artefacts with debugging off -------------------------------------------

// A TRANSFORM compiles nested requests, which record everything for the enclosing request
// to read; with debugging off the response keeps only their response values (each entry
// has a record marked for the response), and with debugging on it keeps all they recorded.
TEST(NestedArtefacts, OnlyResponseValuesStayWithDebuggingOff) {
  translator::install_feature_model_hooks();
  const char* query =
      "SELECT ARRAY[ROW(1 AS a, 2 AS b), ROW(3 AS a, 4 AS b)].TRANSFORM(SELECT SUM(a) AS s) AS t";
  auto respond = [&](const char* debug) {
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"e2e", "local", Value()});
    return orchestrator::query_lu_helper({.query = query,
                                          .language = LanguageEnum::DUCKDB,
                                          .emitter = SqlEmitter::SQLGLOT,
                                          .debug = debug,
                                          .reference = "default"});
  };
  auto nested_entries = [](const Value& data) {
    std::size_t count = 0;
    for (const auto& entry : data.as_dict()) {
      if (entry.key == Value("default") || entry.key == Value("metadata")) continue;
      count += entry.value.is_dict() ? entry.value.as_dict().size() : 1;
    }
    return count;
  };
  const Value off = respond("off").as_dict().find("data")->deep_copy();
  const Value on = respond("debug").as_dict().find("data")->deep_copy();
  for (const auto& record : shared::iter_artifact_meta(off)) {
    EXPECT_TRUE(record.as_dict().find("for_client_response")->truthy()) << record.repr();
  }
  for (const auto& entry : off.as_dict()) {
    if (entry.key == Value("metadata") || !entry.value.is_dict()) continue;
    for (const auto& item : entry.value.as_dict()) {
      EXPECT_TRUE(shared::get_artifact_meta(off, entry.key.as_str(), item.key.as_str()).is_dict())
          << entry.key.repr() << " " << item.key.repr();
    }
  }
  EXPECT_GT(nested_entries(on), nested_entries(off));
  const Value* sql = off.as_dict().find("default")->as_dict().find("query_sql");
  ASSERT_TRUE(sql && sql->is_str());
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  EXPECT_EQ(duck.query(sql->as_str()).rows,
            (std::vector<std::vector<Value>>{{Value::list({Value::dict({{"s", Value(4)}})})}}));
}

// Fields picked from a row test the row for NULL only where it can be NULL: a row built in
// place by its constructor (written once for each field already) is not written once more
// for a test, while a row that may be NULL keeps its test.
TEST(FieldsOfARow, TheNullTestIsLeftOutOnlyForARowBuiltInPlace) {
  translator::install_feature_model_hooks();
  const struct {
    const char* base;
    bool tested;
  } cases[] = {
      {"ROW(K AS a, K * 2 AS b)", false},
      {"CASE WHEN K = 2 THEN NULL::ROW<a BIGINT, b BIGINT> ELSE ROW(K AS a, K * 2 AS b) END", true},
  };
  for (const auto& c : cases) {
    for (LanguageEnum language :
         {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
      SCOPED_TRACE(std::string(c.base) + " " + std::string(shared::enum_value(language)));
      const std::string query = std::string("WITH K := INPUT(BIGINT), B := ") + c.base +
                                ", W := B[a, b AS t] SELECT K, W FOR K := BIND_VALUES(ARRAY(1, 2))";
      shared::reset_context_vars();
      shared::set_user_context(shared::IdentityCtx{"e2e", "local", Value()});
      const Value response = orchestrator::query_lu_helper({.query = query,
                                                            .language = language,
                                                            .emitter = SqlEmitter::SQLGLOT,
                                                            .reference = "default"});
      const Value* sql = testing_support::default_query_sql(response);
      ASSERT_TRUE(sql);
      EXPECT_EQ(sql->as_str().find("IS NULL THEN NULL") != std::string::npos, c.tested)
          << sql->as_str();
    }
  }
}

// With the debug suffix on DuckDB row fields (every generated field is named with "__x"),
// requests that build and read rows still run on both roads and give the rows they give
// without it: every place that names a DuckDB row field writes the suffix.
TEST(DebugFieldSuffix, RequestsReadingRowFieldsRunAsWithoutIt) {
  const char* const requests[] = {
      "WITH R := ROW(1 AS a, 'x' AS b) SELECT R[a] AS a, R[b] AS b",
      "WITH RS := ARRAY[ROW(1 AS k, 10 AS v), ROW(2 AS k, 20 AS v)] SELECT RS[2][v] AS v",
      "SELECT SCD_AT_TIME(ARRAY[ROW(TIMESTAMP '2022-01-01' AS time_update, 'A' AS value), "
      "ROW(TIMESTAMP '2022-06-01' AS time_update, 'B' AS value)], TIMESTAMP '2022-07-01')[value] "
      "AS v",
      "SELECT ARRAY_LENGTH(ACCUMULATION_AT_TIME(ARRAY[ROW(10 AS id, TIMESTAMP '2022-05-05' AS "
      "time_create, NULL(TIMESTAMP) AS time_delete), ROW(11 AS id, TIMESTAMP '2022-08-05' AS "
      "time_create, NULL(TIMESTAMP) AS time_delete)], TIMESTAMP '2022-07-01')) AS n",
      // Casts of arrays of rows, BIND_VALUES of rows, the row functions of the catalogue
      // and a constant row evaluated in DuckDB.
      "SELECT CAST(ARRAY[ROW(1 AS a, 'x' AS b)] AS ARRAY<ROW<a DOUBLE, b VARCHAR>>)[1][a] AS "
      "a",
      "SELECT TRY_CAST(ARRAY[ROW(1 AS a, 'x' AS b)] AS ARRAY<ROW<a DOUBLE, b "
      "VARCHAR>>)[1][b] AS b",
      "SELECT CAST(ARRAY[ROW(1 AS a, 'x' AS b)] AS ARRAY<ROW<a BIGINT, b VARCHAR>>)[1][a] AS "
      "a",
      "SELECT (ARRAY[ROW(1.25 AS a)]::ARRAY<ROW<a DECIMAL(4, 1)>>)[1][a] AS a",
      "WITH R := INPUT(ROW(a BIGINT, b VARCHAR)) SELECT R[a] AS a, R[b] AS b FOR R := "
      "BIND_VALUES(ARRAY(ROW(1, 'x'), ROW(2, 'y')))",
      "WITH A := INPUT(BIGINT), B := INPUT(VARCHAR) SELECT A, B FOR (A, B) := "
      "BIND_VALUES(ARRAY(ROW(1, 'x'), ROW(2, 'y')))",
      "WITH RS := INPUT(ARRAY<ROW<a BIGINT>>) SELECT RS[1][a] AS a FOR RS := "
      "BIND_VALUES(ARRAY(ARRAY[ROW(5)]))",
      "SELECT UNWRAP(ARRAY(ROW(1), ROW(2)))[2] AS u",
      "SELECT UNWRAP_ONE(ARRAY(ROW('a'), ROW('b'))) AS u",
      "SELECT ARRAY_ENUMERATE(ARRAY[10, 20, 30])[2][index] AS i",
      "SELECT ARRAY_ENUMERATE_FLATTEN(ARRAY[ROW(10 AS val, 'a' AS lbl), ROW(20 AS val, 'b' "
      "AS lbl)])[2][lbl] AS l",
      "SELECT CARRY(99 AS n INTO ARRAY[ROW(1 AS a), ROW(2 AS a)])[2][n] AS n",
      "SELECT ARRAY_MERGE(ARRAY[ROW(1 AS col1, 'a' AS col2), ROW(2 AS col1, 'b' AS col2)], "
      "ARRAY[ROW(1E0 AS col3, TRUE AS col4)])[2][col2] AS c",
      "SELECT MAKE_DATE(ROW(2024 AS year, 3 AS month, 15 AS day)) AS d",
      "SELECT MAKE_TIMESTAMP(ROW(2024 AS year, 3 AS month, 15 AS day, 14 AS hour, 30 AS "
      "minute, 45 AS second)) AS t",
      "SELECT TO_ISO8601(MAKE_INTERVAL(ROW(1 AS years, 0 AS months, 0 AS weeks, 2 AS days, 3 "
      "AS hours, 0 AS minutes, 0 AS seconds, 0 AS milliseconds, 0 AS microseconds))) AS i",
      "CONST C := ROW(1 AS i, 'x' AS s); SELECT @eval_as_literal(C)[i] AS x, "
      "@eval_as_literal(C)[s] AS y",
      // A constant row evaluated in DuckDB keeps the months of its intervals.
      "CONST R := ROW(INTERVAL '1 month 2 hours' AS i, 2 AS n); WITH X := @eval_as_literal(R) "
      "SELECT CAST(DATE '2024-01-31' + X[i] AS VARCHAR) AS in_row, X[n] AS n",
      // The stages that unnest an array of rows, pack totals into one row, or join arrays
      // of rows by a field.
      "WITH T := ZIP(ARRAY[1, 2, 2] AS value, ARRAY['a', 'b', 'c'] AS lbl).TRANSFORM(SELECT "
      "value, lbl WHERE value > 1 ORDER BY lbl DESC) SELECT T[1][lbl] AS l, T[2][value] AS v",
      "WITH K := INPUT(BIGINT), G := K % 2, N := COUNT(*) GROUP BY G, A := ARRAY_AGG(K ORDER "
      "BY K) GROUP BY G SELECT G, N, A FOR K := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY G",
      "SELECT ARRAY_MERGE(ARRAY[ROW(1 AS num, 'A' AS letter), ROW(2 AS num, 'B' AS letter)], "
      "ARRAY[ROW(2 AS num, FALSE AS odd), ROW(1 AS num, TRUE AS odd)] VIA num)[2][odd] AS o",
      // EXTEND ... VIA reads the bound fields of a row or of each element, with and without
      // an aggregate over the bound entity.
      "WITH C := INPUT(BIGINT), D := C * 10, K := INPUT(BIGINT), R := ROW(3 AS k), W := "
      "EXTEND(R WITH D AS tenfold VIA k BIND TO C) SELECT K, W[tenfold] AS T FOR K := "
      "BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
      "WITH C := INPUT(BIGINT), D := C * 10, O := ARRAY[ROW(1 AS id, 8 AS k), ROW(2 AS id, 7 AS "
      "k)], W := EXTEND(O WITH D AS tenfold VIA k BIND TO C) SELECT W[1][tenfold] AS f1, "
      "W[2][id] AS f2, W[2][tenfold] AS f3",
      "WITH C := INPUT(BIGINT), X := INPUT(BIGINT), S := SUM(X) GROUP BY C, O := ROW(1 AS id, 7 "
      "AS customer_id), W := EXTEND(O WITH S AS total VIA customer_id BIND TO C) SELECT "
      "W[total] AS t, W[id] AS i FOR (C, X) := BIND_VALUES(ARRAY(ROW(7, 1), ROW(7, 2), ROW(8, "
      "5)))",
      "WITH C := INPUT(BIGINT), X := INPUT(BIGINT), S := SUM(X) GROUP BY C, O := ARRAY[ROW(1 AS "
      "id, 7 AS cid), ROW(2 AS id, 8 AS cid)], W := EXTEND(O WITH S AS total VIA cid BIND TO C) "
      "SELECT W[1][total] AS a, W[2][total] AS b FOR (C, X) := BIND_VALUES(ARRAY(ROW(7, 1), "
      "ROW(7, 2), ROW(8, 5)))",
      // RECURSE reads the seed and the previous row by field and packs each level into the
      // row it outputs, iterating or walking the bound entity.
      "WITH S := ROW(1 AS id, 0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n, PREV[n] * 10 AS "
      "t WHILE PREV[n] < 3 MAX_LEVEL 10) SELECT R[n] AS ns, R[t] AS ts, R[level] AS lv, "
      "R[is_cycle] AS cyc",
      "WITH S := ROW(1 AS n, 2 AS \"a.b\"), R := S.RECURSE(SELECT PREV[n] + PREV[a_b] AS n "
      "MAX_LEVEL 3) SELECT R[n] AS l",
      "WITH S := ROW(CAST(5 AS DECIMAL(10, 0)) AS x), R := S.RECURSE(SELECT CAST(PREV[x] AS "
      "BIGINT) + 1 AS x MAX_LEVEL 1) SELECT R[1][x] AS a, R[2][x] AS b",
      "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth), P := INPUT(BIGINT), C := "
      "INPUT(BIGINT), W := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS node, PREV[depth] + "
      "STEP[W] AS depth WHILE PREV[depth] < 25 VIA id BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, "
      "R[depth] AS d, R[node] AS nd, R[is_cycle] AS cyc FOR K := BIND_VALUES(ARRAY(1, 3)), "
      "NESTED(P, C, W) := BIND_VALUES(ARRAY(ROW(1, 2, 10), ROW(2, 3, 10), ROW(3, 1, 1))) ORDER "
      "BY K",
      // A walk over two key pairs holds a row of both keys on its path.
      "WITH K := INPUT(BIGINT), S := ROW(K AS a, K * 10 AS b), P := INPUT(BIGINT), Q := "
      "INPUT(BIGINT), C := INPUT(BIGINT), D := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS a, "
      "STEP[D] AS b VIA a, b BIND TO P, Q FOLLOW C, D MAX_LEVEL 5) SELECT K, R[a] AS ra, "
      "R[is_cycle] AS cyc FOR K := BIND_VALUES(ARRAY(1, 4)), NESTED (P, Q, C, D) := "
      "BIND_VALUES(ARRAY(ROW(1, 10, 2, 20), ROW(2, 20, 3, 30), ROW(3, 30, 1, 10))) ORDER BY K",
      // The row packed from an external source's columns (EXTERNAL_SQL, EXTERNAL_COLUMNS,
      // INLINE_COLUMNS), with names that are no plain words.
      "WITH K := INPUT(BIGINT), O := EXTERNAL_SQL('SELECT 1 AS id, 10 AS amount, 0 AS unused' "
      "ON 'SELF.id = %K' AS ROW(id BIGINT, amount BIGINT, unused BIGINT)), A := O[amount] "
      "SELECT K, A FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
      "WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(\"the id\" BIGINT BIND TO ID, name AS "
      "\"we ird\" VARCHAR, \"it's\" VARCHAR FROM SQL(SELECT 2 AS \"the id\", 'x' AS name, 'y' "
      "AS \"it's\")) SELECT I := S[\"the id\"], W := S[\"we ird\"], Q := S[\"it's\"] FOR ID "
      ":= BIND_VALUES(ARRAY(1, 2)) ORDER BY I",
      "WITH ID := INPUT(BIGINT), S := INLINE_COLUMNS(id BIGINT BIND TO ID, d INTERVAL FROM "
      "JSON([{\"id\": 1, \"d\": \"1 month 2 days\"}])), N := S[d] SELECT ID, N FOR ID := "
      "BIND_VALUE(1)",
      // EXTEND ... ON reads the base row's fields, or each element's, to rebuild it.
      "WITH K := INPUT(BIGINT), V := INPUT(BIGINT), B := ROW(K AS k), W := EXTEND(B WITH "
      "COUNT(*) AS n, SUM(V) AS s ON V > BASE[k]) SELECT K, W[k] AS wk, W[n] AS cnt, W[s] AS "
      "tot FOR K := BIND_VALUES(ARRAY(1, 1, NULL(BIGINT))), NESTED V := BIND_VALUES(ARRAY(1, 2, "
      "3)) ORDER BY K",
      "WITH PAY := INPUT(ROW(cust BIGINT, amount BIGINT)), O := ARRAY[ROW(1 AS cid), ROW(2 AS "
      "cid), ROW(1 AS cid)], W := EXTEND(O WITH SUM(PAY[amount]) AS paid ON PAY[cust] = "
      "BASE[cid]) SELECT W[1][paid] AS p1, W[2][paid] AS p2, W[3][cid] AS c3 FOR NESTED PAY := "
      "BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount), ROW(1 AS cust, 5 AS amount), ROW(2 AS "
      "cust, 7 AS amount)))",
  };
  for (const char* request : requests) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(request) +
                   (emitter == SqlEmitter::JINJA ? " [template]" : " [tree]"));
      const Outcome plain = compile_request(request, LanguageEnum::DUCKDB, emitter, "default");
      ASSERT_FALSE(plain.error) << *plain.error << ": " << plain.message;
      shared::debug_identifier_suffix_enabled() = true;
      const Outcome suffixed = compile_request(request, LanguageEnum::DUCKDB, emitter, "default");
      shared::debug_identifier_suffix_enabled() = false;
      ASSERT_FALSE(suffixed.error) << *suffixed.error << ": " << suffixed.message;
      EXPECT_EQ(rows_of_answer(suffixed.response, request),
                rows_of_answer(plain.response, request));
    }
  }
}

// A correlated TRANSFORM (written by the template road alone) reads the fields of the rows it
// unnests as its inputs: with the debug suffix on it gives the rows it gives without it.
TEST(DebugFieldSuffix, CorrelatedTransformReadsTheUnnestedFields) {
  const char* const requests[] = {
      "WITH K := INPUT(BIGINT), ARR := ZIP(ARRAY[K, 3, NULL::BIGINT, 2] AS v, ARRAY['x', 'y', "
      "'z', 'y'] AS w), T := TRANSFORM(ARR USING (SELECT v, w WHERE v > 1 ORDER BY v DESC LIMIT "
      "2 OFFSET 1) WITH (METHOD = 'CORRELATED')) SELECT K, T[v] AS vs, T[w] AS ws FOR K := "
      "BIND_VALUES(ARRAY(1, 5)) ORDER BY K",
      "WITH K := INPUT(BIGINT), ARR := ZIP(ARRAY[1, K] AS value), T := TRANSFORM(ARR USING "
      "(SELECT sum(value) AS s) WITH (METHOD = 'CORRELATED')) SELECT K, T[1][s] AS s FOR K := "
      "BIND_VALUES(ARRAY(5, 6)) ORDER BY K",
  };
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    const Outcome plain =
        compile_request(request, LanguageEnum::DUCKDB, SqlEmitter::JINJA, "default");
    ASSERT_FALSE(plain.error) << *plain.error << ": " << plain.message;
    shared::debug_identifier_suffix_enabled() = true;
    const Outcome suffixed =
        compile_request(request, LanguageEnum::DUCKDB, SqlEmitter::JINJA, "default");
    shared::debug_identifier_suffix_enabled() = false;
    ASSERT_FALSE(suffixed.error) << *suffixed.error << ": " << suffixed.message;
    EXPECT_EQ(rows_of_answer(suffixed.response, request), rows_of_answer(plain.response, request));
  }
}

// DuckDB reads the keys of parsed JSON as the fields of the target row by name, which the
// debug suffix renames: parsing into a row is refused with a code on both roads, and a type
// without rows still parses.
TEST(DebugFieldSuffix, JsonParsedIntoARowIsRefused) {
  struct Case {
    const char* request;
    const char* error;
  };
  const Case cases[] = {
      {"SELECT JSON_PARSE_AS('{\"a\": 1}', TYPE 'ROW(a BIGINT)') AS r",
       "JSON-PARSE-AS-ROW-DEBUG-SUFFIX"},
      {"SELECT JSON_PARSE_AS('[{\"a\": 1}]', TYPE 'ARRAY(ROW(a BIGINT))') AS r",
       "JSON-PARSE-AS-ROW-DEBUG-SUFFIX"},
      {"SELECT JSON_PARSE_AS('[1, 2]', TYPE 'ARRAY(BIGINT)')[2] AS r", nullptr},
  };
  for (const Case& c : cases) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(c.request) +
                   (emitter == SqlEmitter::JINJA ? " [template]" : " [tree]"));
      shared::debug_identifier_suffix_enabled() = true;
      const Outcome suffixed = compile_request(c.request, LanguageEnum::DUCKDB, emitter, "default");
      shared::debug_identifier_suffix_enabled() = false;
      if (c.error) {
        ASSERT_TRUE(suffixed.error);
        EXPECT_EQ(*suffixed.error, c.error) << suffixed.message;
        continue;
      }
      ASSERT_FALSE(suffixed.error) << *suffixed.error << ": " << suffixed.message;
      const Outcome plain = compile_request(c.request, LanguageEnum::DUCKDB, emitter, "default");
      ASSERT_FALSE(plain.error) << *plain.error << ": " << plain.message;
      EXPECT_EQ(rows_of_answer(suffixed.response, c.request),
                rows_of_answer(plain.response, c.request));
    }
  }
}

}  // namespace
}  // namespace lumora::e2e

// A bound value that reads a lookup computed over the rows it binds: the lookup's type
// depends on itself. The request ends in a coded error, on both emitters, instead of an
// inference that recursed until the stack overflowed.
TEST(SelfDependentBinding, EndsInACodedError) {
  const char* query =
      "WITH C := INPUT(BIGINT), O_C := INPUT(BIGINT), O_A := INPUT(BIGINT), O_B := "
      "INPUT(BIGINT), SA := SUM(O_A) GROUP BY O_C, SB := SUM(O_A) FILTER (WHERE O_B > 100) "
      "GROUP BY O_C, TA := RELATED(SA VIA C), TB := RELATED(SB VIA C) SELECT C, TA, 5 "
      "FOR C := BIND_VALUES(ARRAY(1, 2, 3)), NESTED (O_C, O_A, O_B) := "
      "BIND_VALUES(ARRAY(ROW(1, TB, 50), ROW(1, 7, 150), ROW(2, 3, 200), ROW(2, 4, 10))) "
      "ORDER BY C";
  for (const auto emitter :
       {lumora::shared::SqlEmitter::SQLGLOT, lumora::shared::SqlEmitter::JINJA}) {
    const lumora::e2e::Outcome outcome = lumora::e2e::compile_request(
        query, lumora::shared::LanguageEnum::DUCKDB, emitter, "default");
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_NE(*outcome.error, "INTERNAL-ERROR") << outcome.message;
  }
}

// Of two FEATURE 'n' or FIELD 'n' literals written as values, the refusal names the first
// written, on both emitters: the tree road lowered a comparison's second operand first, and
// IF's template writes its false value before its true value.
TEST(ReferenceLiteralAsValue, NamesTheFirstWrittenOnBothRoads) {
  struct Case {
    const char* query;
    lumora::shared::LanguageEnum language;
    const char* literal;
  };
  const Case cases[] = {
      {"SELECT FIELD 'x' = FIELD 'y' AS r", lumora::shared::LanguageEnum::DUCKDB, "FIELD 'x'"},
      {"SELECT FIELD 'x' IS NOT DISTINCT FROM FIELD 'y' AS r", lumora::shared::LanguageEnum::TRINO,
       "FIELD 'x'"},
      {"WITH A := 1, B := 2 SELECT IF(A > 0, FEATURE 'A', FEATURE 'B') AS r",
       lumora::shared::LanguageEnum::DUCKDB, "FEATURE 'A'"},
  };
  for (const Case& c : cases) {
    for (const auto emitter :
         {lumora::shared::SqlEmitter::SQLGLOT, lumora::shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(c.query);
      const lumora::e2e::Outcome outcome =
          lumora::e2e::compile_request(c.query, c.language, emitter, "default");
      ASSERT_EQ(outcome.error, "TYPE-FEATURE-REFERENCE-IN-SQL") << outcome.message;
      EXPECT_EQ(outcome.message, std::string("TYPE-FEATURE-REFERENCE-IN-SQL: The literal ") +
                                     c.literal +
                                     " names a feature or a field by name, which is no value a "
                                     "query can hold; write the feature's name to read its "
                                     "value.");
    }
  }
}

// An error in the statement after CONST blocks is located in the request as written: the
// parse reads the text the cut blocks leave, whose columns and lines lie past them.
TEST(ConstBlocks, ErrorsAfterThemAreLocatedInTheRequestAsWritten) {
  struct Case {
    const char* query;
    const char* code;
    std::int64_t line;
    std::int64_t column;
  };
  const Case cases[] = {
      {"CONST A := 1; SELECT A + 'x' AS m", "FUNCTION-SIGNATURE-UNKNOWN_2", 1, 21},
      {"CONST A := 1; SELECT A AS m", "CONST-USED-AS-FEATURE", 1, 26},
      // A constant read by the feature a lookup adds, alone or beside another lookup through
      // the same VIA, is refused as it is outside one, and not as a missing feature among the
      // lookup's own.
      {"CONST C := 3; WITH K := INPUT(BIGINT), H := K * C SELECT K, H "
       "FOR K := BIND_VALUES(ARRAY(1, 2))",
       "CONST-USED-AS-FEATURE", 1, 44},
      {"CONST C := 3; WITH K := INPUT(BIGINT), H := K * C, K2 := K + 1, T := RELATED(H VIA K2) "
       "SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2))",
       "CONST-USED-AS-FEATURE", 1, 44},
      {"CONST C := 3; WITH K := INPUT(BIGINT), H := K * C, H2 := K + 1, K2 := K + 1, "
       "T := RELATED(H VIA K2), T2 := RELATED(H2 VIA K2) SELECT K, T, T2 "
       "FOR K := BIND_VALUES(ARRAY(1, 2))",
       "CONST-USED-AS-FEATURE", 1, 44},
      // An aggregate a lookup without BIND TO adds, reading a constant: the FOR clause's
      // check of whether it aggregates walks past the constant.
      {"CONST C := 3; WITH K := INPUT(BIGINT), O_C := INPUT(BIGINT), O_A := INPUT(BIGINT), "
       "S := SUM(O_A * C) GROUP BY O_C, T := RELATED(S VIA K) SELECT K, T "
       "FOR K := BIND_VALUES(ARRAY(1, 2)), NESTED (O_C, O_A) := BIND_VALUES(ARRAY(ROW(1, 5)))",
       "CONST-USED-AS-FEATURE", 1, 92},
      // A constant read by a feature the WITH text of an EXTEND ... ON names: the features its
      // inner query takes carry the constants.
      {"CONST C := 3; WITH K := INPUT(BIGINT), L := INPUT(BIGINT), H := L * C, B := ROW(K AS k), "
       "W := EXTEND(B WITH SUM(H) AS s ON L = BASE[k]) SELECT K, W FOR K := BIND_VALUES(ARRAY(1, "
       "2)), NESTED L := BIND_VALUES(ARRAY(1, 2))",
       "CONST-USED-AS-FEATURE", 1, 64},
      // A constant read by a RECURSE body, in a select item or the WHILE condition of a
      // walk or an iteration: the body's own query carries the constants, and the refusal is
      // located at the RECURSE.
      {"CONST C := 3; WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + C AS n "
       "MAX_LEVEL 5) SELECT R",
       "CONST-USED-AS-FEATURE", 1, 42},
      {"CONST C := 3; WITH K := INPUT(BIGINT), S := ROW(K AS id), P := INPUT(BIGINT), "
       "Q := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[Q] AS id WHILE PREV[id] < C VIA id "
       "BIND TO P FOLLOW Q MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), "
       "NESTED (P, Q) := BIND_VALUES(ARRAY(ROW(1, 2)))",
       "CONST-USED-AS-FEATURE", 1, 103},
      {"CONST A := 1; WITH B := A + 'x' SELECT B", "FUNCTION-SIGNATURE-UNKNOWN_2", 1, 24},
      {"CONST A := 100; CONST B := 2; SELECT   A + B, UPPER(5) AS m",
       "FUNCTION-SIGNATURE-UNKNOWN_2", 1, 52},
      // The blank lines the cut leaves are collapsed before the parse counts lines.
      {"CONST A := 1;\n  \nSELECT\n  UPPER(5) AS m", "FUNCTION-SIGNATURE-UNKNOWN_2", 4, 8},
  };
  for (const Case& c : cases) {
    for (const auto emitter :
         {lumora::shared::SqlEmitter::SQLGLOT, lumora::shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(c.query);
      lumora::shared::reset_context_vars();
      lumora::shared::set_user_context(
          lumora::shared::IdentityCtx{"e2e", "local", pycompat::Value()});
      try {
        lumora::orchestrator::query_lu_helper({.query = c.query,
                                               .language = lumora::shared::LanguageEnum::DUCKDB,
                                               .emitter = emitter,
                                               .reference = "default"});
        ADD_FAILURE() << "compiled";
      } catch (const lumora::shared::UserException& e) {
        ASSERT_EQ(e.code(), c.code) << e.what();
        EXPECT_EQ(e.location(), pycompat::Value::list({pycompat::Value::dict(
                                    {{pycompat::Value("line"), pycompat::Value(c.line)},
                                     {pycompat::Value("column"), pycompat::Value(c.column)}})}));
      }
    }
  }
}

// A refusal of the inner query of an EXTEND ... ON is one of its WITH or ON texts: it keeps its
// own code and is located where the texts write the refused part (else at the EXTEND in the
// request), where the nested failure named the generated query and was located in it.
TEST(ExtendOnInnerQueryRefusals, KeepTheirCodeAndAreLocatedInTheirTexts) {
  struct Case {
    const char* texts;
    const char* code;
    std::int64_t column;  // on the line after the CSV's line break
    // The request's names are written through the alias of USE lu.n AS _n (as _n.OA), which
    // the inner query reads by the names they stand for (LU.N.OA).
    bool aliased = false;
  };
  const Case cases[] = {
      // BIGINT against the DOUBLE of an average: at the comparison in the ON text.
      {"COUNT(*) AS n ON OC = BASE[k] AND OA > AVG(OA)", "COMPARISON-BINARY-TYPES-NOT-SAME", 119},
      // The same part written before it in a comment of the ON text: at the comparison, not in
      // the comment, which agrees as long with the inner query's text at the refusal.
      {"COUNT(*) AS n ON OC = BASE[k] /* OA > AVG(OA)) */ AND OA > AVG(OA)",
       "COMPARISON-BINARY-TYPES-NOT-SAME", 139},
      {"COUNT(*) AS n ON _n.OC = BASE[k] /* _n.OA > AVG(_n.OA)) */ AND _n.OA > AVG(_n.OA)",
       "COMPARISON-BINARY-TYPES-NOT-SAME", 158, true},
      // In the own condition of a WITH aggregate, which the inner query writes apart from the
      // rest of its text, after a comment of an earlier WITH text that holds the same part.
      {"SUM(OA) /* OA > AVG(OA)) AND (OC */ AS s, COUNT(*) FILTER (WHERE OA > AVG(OA)) AS n ON "
       "OC = BASE[k]",
       "COMPARISON-BINARY-TYPES-NOT-SAME", 150},
      {"SUM(_n.OA) /* _n.OA > AVG(_n.OA)) */ AS s, COUNT(*) FILTER (WHERE _n.OA > AVG(_n.OA)) "
       "AS n ON _n.OC = BASE[k]",
       "COMPARISON-BINARY-TYPES-NOT-SAME", 161, true},
      // A named total over the orders beside the per-customer maximum: at the EXTEND( of W.
      {"MAX(OA) + M AS n ON OC = BASE[k]", "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY",
       71},
      // An ON condition that is no truth value, a formula or a bare literal: at the EXTEND( of
      // W (ON TRUE and ON FALSE are truth values and compile).
      {"COUNT(*) AS n ON OC + BASE[k]", "EXTEND-ON-NOT-BOOLEAN", 71},
      {"COUNT(OA) AS n ON 1", "EXTEND-ON-NOT-BOOLEAN", 71},
  };
  for (const Case& c : cases) {
    std::string query =
        std::string(
            "WITH K := INPUT(BIGINT), OID := INPUT(BIGINT), O := INLINE_COLUMNS(id BIGINT "
            "BIND TO OID, c BIGINT, a BIGINT FROM CSV(id,c,a\n10,1,5)), OC := O[c], "
            "OA := O[a], M := AVG(OA), B := ROW(K AS k), W := EXTEND(B WITH ") +
        c.texts +
        ") SELECT K, W FOR K := BIND_VALUES(ARRAY(1)), NESTED OID := BIND_VALUES(ARRAY(10))";
    if (c.aliased) {
      query =
          std::string(
              "USE lu.n AS _n; WITH _n.K := INPUT(BIGINT), _n.OID := INPUT(BIGINT), _n.O := "
              "INLINE_COLUMNS(id BIGINT BIND TO _n.OID, c BIGINT, a BIGINT FROM CSV(id,c,a\n10,1,"
              "5)), _n.OC := _n.O[c], _n.OA := _n.O[a], _n.B := ROW(_n.K AS k), _n.W := "
              "EXTEND(_n.B WITH ") +
          c.texts +
          ") SELECT _n.K, _n.W FOR _n.K := BIND_VALUES(ARRAY(1)), NESTED _n.OID := "
          "BIND_VALUES(ARRAY(10))";
    }
    for (const auto emitter :
         {lumora::shared::SqlEmitter::SQLGLOT, lumora::shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(c.texts);
      lumora::shared::reset_context_vars();
      lumora::shared::set_user_context(
          lumora::shared::IdentityCtx{"e2e", "local", pycompat::Value()});
      try {
        lumora::orchestrator::query_lu_helper({.query = query,
                                               .language = lumora::shared::LanguageEnum::DUCKDB,
                                               .emitter = emitter,
                                               .reference = "default"});
        ADD_FAILURE() << "compiled";
      } catch (const lumora::shared::UserException& e) {
        ASSERT_EQ(e.code(), c.code) << e.what();
        EXPECT_EQ(e.message().find("Query:"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find(c.aliased ? "defining feature LU.N.W." : "defining feature W."),
                  std::string::npos)
            << e.message();
        EXPECT_EQ(e.location(), pycompat::Value::list({pycompat::Value::dict(
                                    {{pycompat::Value("line"), pycompat::Value(2)},
                                     {pycompat::Value("column"), pycompat::Value(c.column)}})}));
      }
    }
  }
}

// A function the dialect does not have, refused by a nested query (a TRANSFORM or RECURSE
// body, the inner query of a lookup, of an EXTEND ... VIA or ... ON, an EVAL_CONST formula),
// keeps its code and is located where the request writes the refused call, else at the
// construct: never at a place of the nested query's own text, which the request does not have.
TEST(NestedQueryRefusals, FunctionMissingInTheDialectIsLocatedInTheRequest) {
  using lumora::shared::LanguageEnum;
  const std::string orders =
      "WITH C_ID := INPUT(BIGINT), O_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND "
      "TO O_ID, cust BIGINT, amt BIGINT FROM CSV(id,cust,amt\n10,1,5\n11,2,7)), O_CUST := "
      "ORDS[cust], O_AMT := ORDS[amt], B := ROW(C_ID AS k), ";
  const std::string bound =
      " FOR C_ID := BIND_VALUES(ARRAY(1, 2)), NESTED O_ID := BIND_VALUES(ARRAY(10, 11))";
  const std::string walk =
      "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth), P := INPUT(BIGINT), C := "
      "INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS node, ";
  const std::string walked =
      " MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := "
      "BIND_VALUES(ARRAY(ROW(1, 2)))";
  const std::string split = "REGEX_SPLIT('a,b', ',')";
  struct Case {
    const char* name;
    LanguageEnum language;
    std::string query;
    // The place: the last time the request writes this text.
    std::string at;
  };
  const Case cases[] = {
      {"a TRANSFORM body", LanguageEnum::BIGQUERY,
       "WITH K := INPUT(BIGINT), T := ARRAY[ROW(K AS a), ROW(2 AS a)].TRANSFORM(SELECT a, " +
           split + " AS r) SELECT K, T FOR K := BIND_VALUES(ARRAY(1))",
       split},
      // An aggregate beside another of its grouping, at its call as one alone.
      {"an aggregate of a TRANSFORM body", LanguageEnum::BIGQUERY,
       "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS a), ROW(2 AS a)], T := A.TRANSFORM(SELECT "
       "COUNT(*) AS n, ARRAY_AGG(a) AS s) SELECT K, T FOR K := BIND_VALUES(ARRAY(1))",
       "ARRAY_AGG"},
      {"a RECURSE step", LanguageEnum::DUCKDB,
       walk +
           "SOUNDEX('x') AS lit, PREV[depth] + 1 AS depth WHILE PREV[depth] < 3 VIA id BIND "
           "TO P FOLLOW C" +
           walked,
       "SOUNDEX"},
      {"a RECURSE condition", LanguageEnum::DUCKDB,
       walk + "PREV[depth] + 1 AS depth WHILE SOUNDEX('x') = 'x' VIA id BIND TO P FOLLOW C" +
           walked,
       "SOUNDEX"},
      // Looked up by the orders' own key, which compiles on DuckDB.
      {"a looked-up TRANSFORM", LanguageEnum::BIGQUERY,
       orders + "T := RELATED(ARRAY[ROW(O_AMT AS a)].TRANSFORM(SELECT a, " + split +
           " AS r) VIA C_ID BIND TO O_ID) SELECT C_ID, T FOR C_ID := BIND_VALUES(ARRAY(10, 11))",
       split},
      {"a TRANSFORM added by EXTEND ... VIA", LanguageEnum::BIGQUERY,
       orders + "W := EXTEND(B WITH ARRAY[ROW(O_AMT AS a)].TRANSFORM(SELECT a, " + split +
           " AS r) AS t VIA k BIND TO O_CUST) SELECT C_ID, W" + bound,
       split},
      {"a WITH text of EXTEND ... ON", LanguageEnum::BIGQUERY,
       orders + "W := EXTEND(B WITH ARRAY_AGG(O_AMT) AS t ON O_CUST = BASE[k]) SELECT C_ID, W" +
           bound,
       "ARRAY_AGG"},
      {"a WITH text of EXTEND ... ON after another", LanguageEnum::BIGQUERY,
       orders + "W := EXTEND(B WITH COUNT(*) AS n, MAX(ARRAY_LENGTH(" + split +
           ")) AS m ON O_CUST = BASE[k]) SELECT C_ID, W" + bound,
       split},
      // Written before in a comment of the same text.
      {"an ON text of EXTEND ... ON", LanguageEnum::BIGQUERY,
       orders + "W := EXTEND(B WITH COUNT(*) AS n ON O_CUST = BASE[k] /* ARRAY_LENGTH(" + split +
           ") */ AND ARRAY_LENGTH(" + split + ") = 2) SELECT C_ID, W" + bound,
       split},
      {"an aggregate of EXTEND ... ON after another", LanguageEnum::BIGQUERY,
       orders +
           "W := EXTEND(B WITH COUNT(*) AS n, ARRAY_AGG(O_AMT) AS t ON O_CUST = BASE[k]) "
           "SELECT C_ID, W" +
           bound,
       "ARRAY_AGG"},
      {"an EVAL_CONST formula", LanguageEnum::BIGQUERY,
       "CONST X := 'ab' SELECT X AS G, EVAL_CONST(LENGTH(SOUNDEX(X)) AS BIGINT) AS F", "SOUNDEX"},
  };
  for (const Case& c : cases) {
    const std::size_t at = c.query.rfind(c.at);
    ASSERT_NE(at, std::string::npos) << c.name;
    const auto line_start = c.query.rfind('\n', at);
    const std::int64_t line = 1 + std::count(c.query.begin(), c.query.begin() + at, '\n');
    const std::int64_t column =
        static_cast<std::int64_t>(line_start == std::string::npos ? at : at - line_start - 1);
    for (const auto emitter :
         {lumora::shared::SqlEmitter::SQLGLOT, lumora::shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(c.name);
      lumora::shared::reset_context_vars();
      lumora::shared::set_user_context(
          lumora::shared::IdentityCtx{"e2e", "local", pycompat::Value()});
      try {
        lumora::orchestrator::query_lu_helper(
            {.query = c.query, .language = c.language, .emitter = emitter, .reference = "default"});
        ADD_FAILURE() << "compiled";
      } catch (const lumora::shared::UserException& e) {
        EXPECT_TRUE(e.code().starts_with("FUNCTION-NOT-AVAILABLE")) << e.code() << e.what();
        EXPECT_EQ(e.location(), pycompat::Value::list({pycompat::Value::dict(
                                    {{pycompat::Value("line"), pycompat::Value(line)},
                                     {pycompat::Value("column"), pycompat::Value(column)}})}));
        ASSERT_TRUE(e.extensions().is_dict());
        EXPECT_EQ(e.extensions().as_dict().find("nested_query"), nullptr);
      }
    }
  }
}

// A lookup whose added feature reads, through an EXTEND ... ON's inner source, the input whose
// binding gives the request's rows is refused at the lookup, named or written inline, with or
// without BIND TO: inside
// the lookup those rows are the request's own, and the key input of the looked-up entity was
// reported unbound instead. The same lookup over another entity's rows keeps its rows (the
// "lookup of an extend on result over another entity's rows" case).
TEST(LookupOfExtendOnOverTheRequestRows, IsRefusedAtTheLookup) {
  struct Case {
    const char* selection;
    int column;
  };
  const Case cases[] = {
      {"T := RELATED(N VIA O_CUST) SELECT ORDER_ID, T", 133},
      {"U := N SELECT ORDER_ID, RELATED(N VIA O_CUST) AS looked", 152},
      // With BIND TO the FOR clause leaves no input unbound; the EXTEND was refused as one
      // without an inner source, located at the EXTEND.
      {"T := RELATED(N VIA O_CUST BIND TO CUST_ID) SELECT ORDER_ID, T", 133},
      {"T := RELATED(W[n] VIA O_CUST BIND TO CUST_ID) SELECT ORDER_ID, T", 133},
      // An EXTEND ... VIA ... BIND TO looks its features up as RELATED does, and a
      // RELATED_EXTEND with BIND TO becomes one: the EXTEND ... ON was refused as one without
      // an inner source, which it has.
      {"T := RELATED_EXTEND(W VIA O_CUST BIND TO CUST_ID) SELECT ORDER_ID, T", 133},
      {"R := ROW(O_CUST AS c), T := EXTEND(R WITH W AS w VIA c BIND TO CUST_ID) SELECT ORDER_ID, "
       "T",
       156},
  };
  for (const Case& c : cases) {
    const std::string query =
        std::string(
            "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id "
            "BIGINT BIND TO ORDER_ID, customer BIGINT FROM CSV(id,customer\n10,1\n11,2\n12,1)), "
            "O_CUST := ORDS[customer], C := ROW(CUST_ID AS cid), W := EXTEND(C WITH COUNT(*) AS n "
            "ON O_CUST = BASE[cid]), N := W[n], ") +
        c.selection + " FOR ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12))";
    for (const auto emitter :
         {lumora::shared::SqlEmitter::SQLGLOT, lumora::shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(c.selection);
      lumora::shared::reset_context_vars();
      lumora::shared::set_user_context(
          lumora::shared::IdentityCtx{"e2e", "local", pycompat::Value()});
      try {
        lumora::orchestrator::query_lu_helper({.query = query,
                                               .language = lumora::shared::LanguageEnum::DUCKDB,
                                               .emitter = emitter,
                                               .reference = "default"});
        ADD_FAILURE() << "compiled";
      } catch (const lumora::shared::UserException& e) {
        ASSERT_EQ(e.code(), "RELATED-ADD-READS-MAIN-ROWS") << e.what();
        EXPECT_NE(e.message().find("ORDER_ID"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("NESTED"), std::string::npos) << e.message();
        // At the RELATED( on the line of the CSV's last row.
        EXPECT_EQ(e.location(), pycompat::Value::list({pycompat::Value::dict(
                                    {{pycompat::Value("line"), pycompat::Value(4)},
                                     {pycompat::Value("column"), pycompat::Value(c.column)}})}));
      }
    }
  }
}

// A field a RECURSE body reads from PREV or STEP that the row lacks, and a name of the request
// the body reads, are refused naming them, located at the RECURSE: the body's own query refused
// them with its own locations and codes (a name that is also one of the body's outputs as a field
// designator that is no constant, a feature of the request as missing from the body's query).
TEST(RecurseBodyRefusals, AreLocatedAtTheRecurse) {
  struct Case {
    const char* query;
    const char* named;
    const char* code = "FIELD-NOT-FOUND-FOR-EXTRACT-ONE";
  };
  const std::string walk_head =
      "WITH K := INPUT(BIGINT), S := ROW(K AS id), P := INPUT(BIGINT), Q := INPUT(BIGINT), "
      "R := S.RECURSE(SELECT STEP[Q] AS id, ";
  const std::string walk_tail =
      " VIA id BIND TO P FOLLOW Q MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), "
      "NESTED (P, Q) := BIND_VALUES(ARRAY(ROW(1, 2)))";
  const Case cases[] = {
      {"WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[m] + 1 AS n MAX_LEVEL 5) SELECT R",
       "No PREV row field matches 'M'"},
      // t is an output of the body, not a field of the seed.
      {"WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS t, PREV[t] AS q "
       "MAX_LEVEL 5) SELECT R",
       "No PREV row field matches 'T'"},
      {"WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n WHILE PREV[z] < 3 "
       "MAX_LEVEL 5) SELECT R",
       "No PREV row field matches 'Z'"},
      // The body reads a seed field "a.b" as a_b, as its query declares it.
      {"WITH S := ROW(1 AS n, 2 AS \"a.b\"), R := S.RECURSE(SELECT PREV[\"a.b\"] + 1 AS n "
       "MAX_LEVEL 5) SELECT R",
       "No PREV row field matches 'A.B'"},
      {"", "No PREV row field matches 'ZZ'"},
      {"", "No STEP row field matches 'ZZ'"},
      // A feature of the request is none of the body's, in a select item or the WHILE text;
      // a name that is no feature at all is refused as missing.
      {"WITH S := ROW(1 AS n), LIM := 5, R := S.RECURSE(SELECT PREV[n] + lim AS n MAX_LEVEL 4) "
       "SELECT R",
       "reads feature LIM of the request", "RECURSE-BODY-READS-OUTER-FEATURE"},
      {"WITH LIM := 5, S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n WHILE PREV[n] < "
       "LIM MAX_LEVEL 4) SELECT R",
       "reads feature LIM of the request", "RECURSE-BODY-READS-OUTER-FEATURE"},
      {"WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + NOPE AS n MAX_LEVEL 4) SELECT R",
       "Feature 'NOPE' is not defined", "REGISTRY-FEATURE-NOT-FOUND"},
      // Names the body's query gives its rows, its WHILE condition and the recursion's own
      // columns: the body's query refused the first two as defined twice and the last as no
      // feature name, and an output recurse_while was dropped from the rows without a WHILE.
      {"WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS prev MAX_LEVEL 4) SELECT R",
       "outputs a field named prev", "RECURSE-FIELD-NAME-RESERVED"},
      {"WITH K := INPUT(BIGINT), S := ROW(K AS id), P := INPUT(BIGINT), Q := INPUT(BIGINT), "
       "R := S.RECURSE(SELECT STEP[Q] AS id, 1 AS \"Step\" VIA id BIND TO P FOLLOW Q MAX_LEVEL 5) "
       "SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), NESTED (P, Q) := BIND_VALUES(ARRAY(ROW(1, 2)))",
       "outputs a field named step", "RECURSE-FIELD-NAME-RESERVED"},
      {"WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n, FALSE AS recurse_while "
       "MAX_LEVEL 4) SELECT R",
       "outputs a field named recurse_while", "RECURSE-FIELD-NAME-RESERVED"},
      {"WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n, FALSE AS recurse_while "
       "WHILE PREV[n] < 3 MAX_LEVEL 4) SELECT R",
       "outputs a field named recurse_while", "RECURSE-FIELD-NAME-RESERVED"},
      // A binding of such a name is told as the binding it is, not as an output of the body.
      {"WITH S := ROW(1 AS n), R := S.RECURSE(WITH prev := PREV[n] + 1 SELECT prev AS n "
       "MAX_LEVEL 4) SELECT R",
       "binds a feature named prev in its WITH list", "RECURSE-FIELD-NAME-RESERVED"},
      {"WITH K := INPUT(BIGINT), S := ROW(K AS id), P := INPUT(BIGINT), Q := INPUT(BIGINT), "
       "R := S.RECURSE(WITH Step := STEP[Q] SELECT Step AS id VIA id BIND TO P FOLLOW Q "
       "MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), NESTED (P, Q) := "
       "BIND_VALUES(ARRAY(ROW(1, 2)))",
       "binds a feature named step in its WITH list", "RECURSE-FIELD-NAME-RESERVED"},
      {"WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n, 0 AS __path MAX_LEVEL 4) "
       "SELECT R",
       "got '__PATH'", "FEATURE-NAME-UNDERSCORE"},
      // A seed field whose name holds a double quote ended the quoted columns of the walk's
      // SQL: DuckDB refused it, or the name wrote text of its own into the query.
      {"WITH S := ROW(1 AS \"x\"\" + 100 AS \"\"y\"), R := S.RECURSE(SELECT 1 AS n MAX_LEVEL 1) "
       "SELECT R",
       "has a field named 'X\" + 100 AS \"Y'", "RECURSE-FIELD-NAME-INVALID"},
      // The body's other refusals came as INTERNAL-NESTED-QUERY-FAILED located in its own
      // query; a clause after the body, which that query cannot take, as its syntax error.
      {"WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n ORDER BY n MAX_LEVEL 2) "
       "SELECT R",
       "such as ORDER BY or LIMIT", "RECURSE-BODY-CLAUSE-NOT-SUPPORTED"},
      {"WITH S := ROW(1 AS n), R := S.RECURSE(SELECT UNNEST(ARRAY[PREV[n]]) AS n MAX_LEVEL 2) "
       "SELECT R",
       "UNNEST() requires ARRAY(ROW(...))", "UNNEST-WRONG-TYPE-ARRAY"},
      {"WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS t), P := INPUT(BIGINT), Q := "
       "INPUT(BIGINT), R := S.RECURSE(SELECT STEP[Q] AS id, COUNT(*) AS t VIA id BIND TO P "
       "FOLLOW Q MAX_LEVEL 2) SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), NESTED (P, Q) := "
       "BIND_VALUES(ARRAY(ROW(1, 2)))",
       "must declare GROUP BY", "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY"},
      // A window ran over all rows of a level: it numbered across the sibling branches of a
      // walk and gave 1 at every level of an iteration.
      {"WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS rn), P := INPUT(BIGINT), Q := "
       "INPUT(BIGINT), R := S.RECURSE(SELECT STEP[Q] AS id, ROW_NUMBER() OVER (ORDER BY STEP[Q]) "
       "AS rn VIA id BIND TO P FOLLOW Q MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), "
       "NESTED (P, Q) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(1, 3)))",
       "calls the window ROW_NUMBER()", "RECURSE-BODY-WINDOW-NOT-SUPPORTED"},
      {"WITH S := ROW(1 AS n), R := S.RECURSE(WITH w := SUM(PREV[n]) OVER () SELECT w + 1 AS n "
       "MAX_LEVEL 3) SELECT R",
       "calls the window SUM()", "RECURSE-BODY-WINDOW-NOT-SUPPORTED"},
      {"WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n WHILE LAG(PREV[n]) OVER "
       "(ORDER BY PREV[n]) IS NULL MAX_LEVEL 3) SELECT R",
       "calls the window LAG()", "RECURSE-BODY-WINDOW-NOT-SUPPORTED"},
      // A TRANSFORM's inner query in the body that reads PREV is refused as one reading an
      // outer feature is: the refusal under it, the missing feature of the inner query, was
      // taken from under that refusal and told as the inner query's own.
      {"WITH S := ROW(1 AS t), R := S.RECURSE(SELECT ZIP(ARRAY[1, 2] AS x).TRANSFORM(SELECT x * "
       "PREV[t] AS y).UNWRAP_ONE() AS t MAX_LEVEL 2) SELECT R",
       "cannot reference outer feature PREV", "TRANSFORM-FORBIDDEN-OUTER-FEATURE"},
      // A walk's step is one SELECT cut from the body's compiled query: the unnesting and
      // packing of a TRANSFORM, or the joined elements of an ARRAY_MERGE, were cut into it as
      // aggregates over columns it does not have, which DuckDB refused.
      {"WITH K := INPUT(BIGINT), S := ROW(K AS id, ZIP(ARRAY[1, 2] AS x) AS xs, 0 AS t), P := "
       "INPUT(BIGINT), Q := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[Q] AS id, PREV[xs]"
       ".TRANSFORM(SELECT SUM(x) AS t).UNWRAP_ONE() + PREV[t] AS t, PREV[xs] AS xs VIA id BIND TO "
       "P FOLLOW Q MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), NESTED (P, Q) := "
       "BIND_VALUES(ARRAY(ROW(1, 2)))",
       "calls TRANSFORM()", "RECURSE-WALK-BODY-ARRAY-STAGE-NOT-SUPPORTED"},
      {"WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS t), P := INPUT(BIGINT), Q := "
       "INPUT(BIGINT), R := S.RECURSE(SELECT STEP[Q] AS id, ZIP(ARRAY[1, 2] AS x).TRANSFORM("
       "SELECT SUM(x) AS s).UNWRAP_ONE() AS t VIA id BIND TO P FOLLOW Q MAX_LEVEL 5) SELECT K, R "
       "FOR K := BIND_VALUES(ARRAY(1)), NESTED (P, Q) := BIND_VALUES(ARRAY(ROW(1, 2)))",
       "calls TRANSFORM()", "RECURSE-WALK-BODY-ARRAY-STAGE-NOT-SUPPORTED"},
      {"WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS t), P := INPUT(BIGINT), Q := "
       "INPUT(BIGINT), R := S.RECURSE(SELECT STEP[Q] AS id, ARRAY_LENGTH(ARRAY_MERGE(ARRAY[ROW(1 "
       "AS num, 'A' AS l)], ARRAY[ROW(1 AS num, TRUE AS odd)] VIA num)) AS t VIA id BIND TO P "
       "FOLLOW Q MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), NESTED (P, Q) := "
       "BIND_VALUES(ARRAY(ROW(1, 2)))",
       "calls ARRAY_MERGE()", "RECURSE-WALK-BODY-ARRAY-STAGE-NOT-SUPPORTED"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string query = c.query;
    if (query.empty()) query = walk_head + (i == 4 ? "PREV[zz]" : "STEP[zz]") + " AS w" + walk_tail;
    const std::size_t at = query.find("R := ") + 5;
    for (const auto emitter :
         {lumora::shared::SqlEmitter::SQLGLOT, lumora::shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(query);
      lumora::shared::reset_context_vars();
      lumora::shared::set_user_context(
          lumora::shared::IdentityCtx{"e2e", "local", pycompat::Value()});
      try {
        lumora::orchestrator::query_lu_helper({.query = query,
                                               .language = lumora::shared::LanguageEnum::DUCKDB,
                                               .emitter = emitter,
                                               .reference = "default"});
        ADD_FAILURE() << "compiled";
      } catch (const lumora::shared::UserException& e) {
        ASSERT_EQ(e.code(), c.code) << e.what();
        EXPECT_NE(e.message().find(c.named), std::string::npos) << e.message();
        EXPECT_EQ(e.location(),
                  pycompat::Value::list({pycompat::Value::dict(
                      {{pycompat::Value("line"), pycompat::Value(std::int64_t{1})},
                       {pycompat::Value("column"), pycompat::Value(std::int64_t(at))}})}));
      }
    }
  }
}

// A WHILE condition that is no truth value is refused located at its WHILE, on its own line
// too: DuckDB cast a number to one, so that WHILE PREV[n] walked on to MAX_LEVEL.
TEST(RecurseWhileCondition, ThatIsNoTruthValueIsRefusedAtTheWhile) {
  struct Case {
    const char* query;
    const char* got;
    std::int64_t line;
    std::int64_t column;
  };
  const Case cases[] = {
      {"WITH S := ROW(1 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n WHILE PREV[n] MAX_LEVEL 4) "
       "SELECT R",
       "got BIGINT", 1, 62},
      {"WITH S := ROW(1 AS n),\n R := RECURSE(S USING (SELECT PREV[n] + 1 AS n\n   while "
       "CAST(PREV[n] AS VARCHAR) MAX_LEVEL 4)) SELECT R",
       "got VARCHAR", 3, 3},
      {"WITH K := INPUT(BIGINT), S := ROW(K AS id), P := INPUT(BIGINT), Q := INPUT(BIGINT), "
       "R := S.RECURSE(SELECT STEP[Q] AS id WHILE STEP[Q] VIA id BIND TO P FOLLOW Q MAX_LEVEL 5) "
       "SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), NESTED (P, Q) := "
       "BIND_VALUES(ARRAY(ROW(1, 2)))",
       "got BIGINT", 1, 120},
  };
  for (const Case& c : cases) {
    for (const auto emitter :
         {lumora::shared::SqlEmitter::SQLGLOT, lumora::shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(c.query);
      lumora::shared::reset_context_vars();
      lumora::shared::set_user_context(
          lumora::shared::IdentityCtx{"e2e", "local", pycompat::Value()});
      try {
        lumora::orchestrator::query_lu_helper({.query = c.query,
                                               .language = lumora::shared::LanguageEnum::DUCKDB,
                                               .emitter = emitter,
                                               .reference = "default"});
        ADD_FAILURE() << "compiled";
      } catch (const lumora::shared::UserException& e) {
        ASSERT_EQ(e.code(), "RECURSE-WHILE-NOT-BOOLEAN") << e.what();
        EXPECT_NE(e.message().find(c.got), std::string::npos) << e.message();
        EXPECT_EQ(e.location(), pycompat::Value::list({pycompat::Value::dict(
                                    {{pycompat::Value("line"), pycompat::Value(c.line)},
                                     {pycompat::Value("column"), pycompat::Value(c.column)}})}));
      }
    }
  }
}

// A walk is written as DuckDB's recursive query, which the other dialects are not given: every
// form of it, also one read only in a WHERE condition, inside another walk's body or in a
// temporary definition, is refused on both roads, never compiled to SQL for them.
TEST(RecurseOnOtherDialects, IsRefusedOnBothRoads) {
  const std::string edges =
      " FOR K := BIND_VALUES(ARRAY(1, 2)), NESTED (P, Q) := BIND_VALUES(ARRAY(ROW(1, 2), "
      "ROW(2, 3)))";
  const std::string walk =
      "WITH K := INPUT(BIGINT), S := ROW(K AS id), P := INPUT(BIGINT), Q := INPUT(BIGINT), "
      "R := S.RECURSE(SELECT STEP[Q] AS id WHILE STEP[Q] < 9 VIA id BIND TO P FOLLOW Q "
      "MAX_LEVEL 3) ";
  const std::string requests[] = {
      "WITH S := ROW(0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n WHILE PREV[n] < 3 "
      "MAX_LEVEL 5) SELECT R",
      walk + "SELECT K, R" + edges,
      walk + ", N := ARRAY_LENGTH(R) SELECT SUM(N) AS t" + edges,
      walk + "SELECT K" + edges + " WHERE ARRAY_LENGTH(R) > 1",
      "WITH S := ROW(0 AS n), R := S.RECURSE(WITH S2 := ROW(PREV[n] AS m), R2 := "
      "S2.RECURSE(SELECT PREV[m] + 1 AS m MAX_LEVEL 2) SELECT PREV[n] + ARRAY_LENGTH(R2) AS n "
      "MAX_LEVEL 2) SELECT R",
      "CREATE TEMPORARY FEATURES AS WITH S := ROW(0 AS n) SELECT w.r := S.RECURSE(SELECT "
      "PREV[n] + 1 AS n MAX_LEVEL 2); SELECT w.r",
  };
  for (const std::string& query : requests) {
    for (const auto language :
         {lumora::shared::LanguageEnum::TRINO, lumora::shared::LanguageEnum::BIGQUERY,
          lumora::shared::LanguageEnum::DATAFUSION}) {
      for (const auto emitter :
           {lumora::shared::SqlEmitter::SQLGLOT, lumora::shared::SqlEmitter::JINJA}) {
        SCOPED_TRACE(std::string(lumora::shared::enum_value(language)) + " " +
                     std::string(lumora::shared::enum_value(emitter)) + ": " + query);
        lumora::shared::reset_context_vars();
        lumora::shared::set_user_context(
            lumora::shared::IdentityCtx{"e2e", "local", pycompat::Value()});
        try {
          lumora::orchestrator::query_lu_helper(
              {.query = query, .language = language, .emitter = emitter, .reference = "default"});
          ADD_FAILURE() << "compiled";
        } catch (const lumora::shared::UserException& e) {
          EXPECT_EQ(e.code(), "FUNCTION-NOT-AVAILABLE_2") << e.what();
        }
      }
    }
  }
}

// The refusal of a VARIANT or MACRO whose replacement an EXTEND ... ON cannot reach names
// the application, the EXTEND and the replaced feature, on both emitters.
TEST(VariantOverExtendOn, RefusesNamingTheExtendAndTheReplacedFeature) {
  const std::string prefix =
      "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
      "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5\n"
      "12,2,9)), O_CUST := ORDERS[customer], O_AMT := ORDERS[amt], C := ROW(CUST_ID AS cid), "
      "W := EXTEND(C WITH SUM(O_AMT) AS s ON O_CUST = BASE[cid]), ";
  const std::string suffix =
      " FOR CUST_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 12))";
  struct Case {
    const char* body;
    const char* application;
    const char* blocked;
  };
  const Case cases[] = {
      {"V := VARIANT(W REPLACING O_AMT WITH 1) SELECT V", "VARIANT on 'W'", "feature O_AMT"},
      {"M := MACRO(W USING O_AMT, O_CUST), V := M(1, 2) SELECT V", "MACRO 'M'",
       "features O_AMT, O_CUST"},
  };
  for (const Case& c : cases) {
    for (const auto emitter :
         {lumora::shared::SqlEmitter::SQLGLOT, lumora::shared::SqlEmitter::JINJA}) {
      const lumora::e2e::Outcome outcome =
          lumora::e2e::compile_request((prefix + c.body + suffix).c_str(),
                                       lumora::shared::LanguageEnum::DUCKDB, emitter, "flat");
      ASSERT_EQ(outcome.error, "VARIANT-EXTEND-ON-IN-PATH") << outcome.message;
      EXPECT_EQ(outcome.message, std::string("VARIANT-EXTEND-ON-IN-PATH: Cannot use ") +
                                     c.application +
                                     " because W (EXTEND ... ON) reads the replaced " + c.blocked +
                                     " in its WITH or ON formulas, which its inner query "
                                     "compiles from their text: the replacement cannot reach "
                                     "them. Write an EXTEND ... ON whose formulas read the "
                                     "replacement instead.");
    }
  }
}

// An EXTEND ... ON whose ON condition reads the outer rows alone (the base, or a source bound
// to the outer key) has no inner source to match: it is refused, naming the EXTEND as written,
// however the query's rewrites turned the source or its key into the forms it reads them in
// (they once read as an inner source, and the request compiled to rows of the outer source or
// to SQL the database refused).
TEST(ExtendOnOverOuterRowsAlone, IsRefusedNamingTheExtend) {
  const std::string prefix =
      "WITH ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
      "customer BIGINT, status VARCHAR FROM CSV(id,customer,status\n1,1,F\n2,1,O\n3,2,F)), "
      "O_CUST := ORDERS[customer], O_STATUS := ORDERS[status], ";
  const std::string suffix =
      " SELECT ORDER_ID, W[n] AS n FOR ORDER_ID := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY ORDER_ID";
  const char* extends[] = {
      // the source's row, matched on one of its own columns
      "W := EXTEND(ORDERS WITH COUNT(*) AS n ON O_STATUS = 'F')",
      // the same, matched on a field of the base row
      "W := EXTEND(ORDERS WITH COUNT(*) AS n ON O_CUST = BASE[customer])",
      // a row of the source's key
      "B := ROW(ORDER_ID AS oid), W := EXTEND(B WITH COUNT(*) AS n ON O_STATUS = 'F' AND "
      "BASE[oid] > 0)",
  };
  for (const char* extend : extends) {
    for (const auto emitter :
         {lumora::shared::SqlEmitter::SQLGLOT, lumora::shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(extend);
      const lumora::e2e::Outcome outcome =
          lumora::e2e::compile_request((prefix + extend + suffix).c_str(),
                                       lumora::shared::LanguageEnum::DUCKDB, emitter, "flat");
      ASSERT_EQ(outcome.error, "EXTEND-ON-INNER-SOURCE-REQUIRED") << outcome.message;
      EXPECT_EQ(outcome.message,
                "EXTEND-ON-INNER-SOURCE-REQUIRED: EXTEND() ON requires an inner source "
                "referenced by a WITH aggregate or the ON predicate; none was found when "
                "defining feature W. Use a nested source feature in WITH or ON, or use IF() for "
                "base-only logic.");
    }
  }
}

// Trino's two interval types do not convert into each other, and its day-to-second text
// takes hours under 24 and minutes under 60. Trino has no engine here: the texts are
// compared as written, on both emitters.
TEST(TrinoIntervals, TypesAndTextsFollowTheValues) {
  using lumora::shared::SqlEmitter;
  struct Case {
    const char* name;
    const char* query;
    const char* tree;       // a fragment of the tree road's SQL
    const char* template_;  // a fragment of the template road's SQL
  };
  const Case cases[] = {
      {"bound months keep their type",
       "WITH K := INPUT(INTERVAL), X := K SELECT X "
       "FOR K := BIND_VALUES(ARRAY(INTERVAL '1 month', INTERVAL '2 months'))",
       "CAST(\"K\" AS INTERVAL YEAR TO MONTH) AS \"K\"",
       "CAST(\"K\" AS INTERVAL YEAR TO MONTH) AS \"K\""},
      {"one bound month",
       "WITH K := INPUT(INTERVAL) SELECT K FOR K := BIND_VALUE(INTERVAL '1 month')",
       "CAST(\"K\" AS INTERVAL YEAR TO MONTH) AS \"K\"",
       "CAST(\"K\" AS INTERVAL YEAR TO MONTH) AS \"K\""},
      {"a row's field of months",
       "WITH K := INPUT(INTERVAL), J := INPUT(BIGINT) SELECT K, J "
       "FOR (J, K) := BIND_VALUES(ARRAY(ROW(1, INTERVAL '1 month')))",
       "CAST(\"K\" AS INTERVAL YEAR TO MONTH) AS \"K\"",
       "CAST(\"K\" AS INTERVAL YEAR TO MONTH) AS \"K\""},
      {"a row's field of days beside months",
       "WITH K := INPUT(INTERVAL), J := INPUT(INTERVAL) SELECT K, J "
       "FOR (J, K) := BIND_VALUES(ARRAY(ROW(INTERVAL '1 month', INTERVAL '2 days')))",
       "CAST(\"K\" AS INTERVAL DAY TO SECOND) AS \"K\"",
       "CAST(\"K\" AS INTERVAL DAY TO SECOND) AS \"K\""},
      {"bound days", "WITH K := INPUT(INTERVAL) SELECT K FOR K := BIND_VALUE(INTERVAL '1 day')",
       "CAST(\"K\" AS INTERVAL DAY TO SECOND) AS \"K\"",
       "CAST(\"K\" AS INTERVAL DAY TO SECOND) AS \"K\""},
      {"a bound row typed field by field",
       "WITH K := INPUT(ROW(a INTERVAL, b BIGINT)) SELECT K "
       "FOR K := BIND_VALUE(ROW(INTERVAL '1 month' AS a, 2 AS b))",
       "CAST(\"K\" AS ROW(a INTERVAL YEAR TO MONTH, b BIGINT)) AS \"K\"",
       "CAST(\"K\" AS ROW(a INTERVAL YEAR TO MONTH, b BIGINT)) AS \"K\""},
      {"minutes carried into hours", "SELECT INTERVAL '90 minutes' AS a",
       "INTERVAL '0 1:30:0.0' DAY TO SECOND", "INTERVAL '0 1:30:0.0' DAY TO SECOND"},
      {"a negative amount carried with its sign", "SELECT INTERVAL '-90 minutes' AS a",
       "-INTERVAL '0 1:30:0.0' DAY TO SECOND", "INTERVAL -'0 1:30:0.0' DAY TO SECOND"},
      {"a day less a second", "SELECT INTERVAL '1 day -1 seconds' AS a",
       "INTERVAL '0 23:59:59.0' DAY TO SECOND", "INTERVAL '0 23:59:59.0' DAY TO SECOND"},
      // Months and days added in two steps, the months first.
      {"a date plus months and days", "SELECT DATE '2024-01-31' + INTERVAL '1 month 2 days' AS a",
       "CAST(((CAST(CAST('2024-01-31' AS DATE) AS TIMESTAMP(6))) + INTERVAL '0-1' YEAR TO MONTH) + "
       "INTERVAL '2 0:0:0.0' DAY TO SECOND AS TIMESTAMP(6))",
       "CAST((DATE '2024-01-31' + ( INTERVAL '0-1' YEAR TO MONTH )) + "
       "( INTERVAL '2 0:0:0.0' DAY TO SECOND ) AS TIMESTAMP(6))"},
      {"months and days plus a timestamp",
       "SELECT INTERVAL '1 month 2 days' + TIMESTAMP '2024-01-31 00:00:00' AS a",
       "CAST(((CAST('2024-01-31 00:00:00' AS TIMESTAMP(6))) + INTERVAL '0-1' YEAR TO MONTH) + "
       "INTERVAL '2 0:0:0.0' DAY TO SECOND AS TIMESTAMP(6))",
       "CAST((TIMESTAMP '2024-01-31 00:00:00' + ( INTERVAL '0-1' YEAR TO MONTH )) + "
       "( INTERVAL '2 0:0:0.0' DAY TO SECOND ) AS TIMESTAMP(6))"},
      {"a timestamp less months and days",
       "SELECT TIMESTAMP '2024-01-31 00:00:00' - INTERVAL '1 month 2 days' AS a",
       "CAST(((CAST('2024-01-31 00:00:00' AS TIMESTAMP(6))) - INTERVAL '0-1' YEAR TO MONTH) - "
       "INTERVAL '2 0:0:0.0' DAY TO SECOND AS TIMESTAMP(6))",
       "CAST((TIMESTAMP '2024-01-31 00:00:00' - ( INTERVAL '0-1' YEAR TO MONTH )) - "
       "( INTERVAL '2 0:0:0.0' DAY TO SECOND ) AS TIMESTAMP(6))"},
      {"a date plus months alone stays one step",
       "SELECT DATE '2024-01-31' + INTERVAL '1 month' AS a",
       "CAST(CAST(CAST('2024-01-31' AS DATE) AS TIMESTAMP(6)) + INTERVAL '0-1' YEAR TO MONTH AS "
       "TIMESTAMP(6))",
       "CAST(DATE '2024-01-31' + ( INTERVAL '0-1' YEAR TO MONTH ) AS TIMESTAMP(6))"},
      // Twelve months and more are carried into years.
      {"months carried into years", "SELECT INTERVAL '14 months' AS a",
       "INTERVAL '1-2' YEAR TO MONTH AS \"A\"", "( INTERVAL '1-2' YEAR TO MONTH ) AS \"A\""},
      // INTERVAL_PARSE's text is read while compiling and written as Trino's literals.
      {"interval_parse of hours", "SELECT INTERVAL_PARSE('2 hours 30 minutes') AS a",
       "INTERVAL '0 2:30:0.0' DAY TO SECOND AS \"A\"",
       "INTERVAL '0 2:30:0.0' DAY TO SECOND AS \"A\""},
      {"interval_parse of negative months", "SELECT INTERVAL_PARSE('-14 months') AS a",
       "-INTERVAL '1-2' YEAR TO MONTH AS \"A\"", "-INTERVAL '1-2' YEAR TO MONTH AS \"A\""},
      // A difference of time stamps, one of them looked up: the lookup is a column of an
      // earlier stage, whose type is written as it is (the template road lowered the lookup's
      // call to see the interval's kind, and refused it as RELATED-NOT-SUPPORTED-DIALECT).
      {"a difference with a looked-up time stamp",
       "WITH K := INPUT(BIGINT), J := INPUT(BIGINT), T := INPUT(TIMESTAMP), S := "
       "EXTERNAL_COLUMNS(id BIGINT BIND TO J, ts TIMESTAMP FROM TABLE(s)), S_TS := S[ts], X := "
       "RELATED(S_TS VIA K), W := T - X SELECT W FOR (K, T) := BIND_VALUES(ARRAY(ROW(1, "
       "TIMESTAMP '2024-01-02 00:00:00')))",
       "CAST((\"T\") - (\"X\") AS INTERVAL DAY TO SECOND) AS \"W\"",
       "CAST(\"T\" - \"X\" AS INTERVAL DAY TO SECOND) AS \"W\""},
      // The same of two aggregates: their packed call is a stage's output too (the template
      // road refused it as AGGREGATE-NOT-SUPPORTED-DIALECT).
      {"a difference of two aggregates",
       "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), T := INPUT(TIMESTAMP), HI := MAX(T) GROUP BY "
       "G, LO := MIN(T) GROUP BY G, W := HI - LO SELECT K, W FOR (K, G, T) := "
       "BIND_VALUES(ARRAY(ROW(1, 1, TIMESTAMP '2024-01-02 00:00:00')))",
       "AS TIMESTAMP(6))) AS INTERVAL DAY TO SECOND) AS \"W\"",
       "as TIMESTAMP(6)) AS INTERVAL DAY TO SECOND) AS \"W\""},
      // An inline column of months is read as YEAR TO MONTH, and the input bound to it keeps
      // that type.
      {"an inline column of months",
       "WITH K := INPUT(BIGINT), D := INPUT(INTERVAL), X := D SELECT K, X "
       "FOR (K, D) := BIND_COLUMNS(ID, D FROM CSV(id,d\n1,1 month\n2,14 months)) ORDER BY K",
       "CAST(\"D\" AS INTERVAL YEAR TO MONTH) AS \"D\", CAST(\"K\" AS BIGINT) AS \"K\"",
       "CAST(\"D\" AS INTERVAL YEAR TO MONTH) AS \"D\", CAST(\"K\" AS BIGINT) AS \"K\""},
      // Rows bound to one ROW input are each wrapped in a row of one field: the UNNEST
      // spreads a row into its fields, so that a NULL row was read back as a row of NULLs
      // (on the template road the single column named no field at all).
      {"a null row bound to a row input",
       "WITH K := INPUT(ROW(a BIGINT, b BIGINT)), P := K IS NULL SELECT K, P FOR K := "
       "BIND_VALUES(ARRAY(ROW(1 AS a, 2 AS b), NULL::ROW<a BIGINT, b BIGINT>))",
       "_lu_r -> ROW(_lu_r) ) ) AS t(\"K\")", ", _lu_r -> ROW(_lu_r))) AS t1(\"K\")"},
  };
  // The template road's texts are compared with their runs of white space as one space.
  const auto squeezed = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (std::isspace(static_cast<unsigned char>(c))) {
        if (!out.empty() && out.back() != ' ') out += ' ';
      } else {
        out += c;
      }
    }
    return out;
  };
  for (const Case& c : cases) {
    for (const auto& [emitter, fragment] :
         {std::pair{SqlEmitter::SQLGLOT, c.tree}, std::pair{SqlEmitter::JINJA, c.template_}}) {
      SCOPED_TRACE(std::string(c.name) +
                   (emitter == SqlEmitter::JINJA ? " [template]" : " [tree]"));
      const lumora::e2e::Outcome outcome = lumora::e2e::compile_request(
          c.query, lumora::shared::LanguageEnum::TRINO, emitter, "default");
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
      ASSERT_NE(sql, nullptr);
      EXPECT_NE(squeezed(sql->str()).find(fragment), std::string::npos) << sql->str();
    }
  }
}

// Trino has no ARRAY_LENGTH, GENERATE_SERIES, ALL, ENDS_WITH, LEFT, FACTORIAL, PERMUTATIONS,
// DATE_SUB, PARSE_JSON nor error(), and reads no INTERVAL '1 year': the template road writes
// these calls as the tree road does. Texts are compared with white space and letter case
// ignored.
TEST(TrinoTemplateForms, FollowTheTreeRoad) {
  using lumora::shared::SqlEmitter;
  struct Case {
    const char* query;
    const char* fragment;
  };
  const char* booleans = " FOR X := BIND_VALUE(ARRAY[true, false])";
  const std::string all =
      std::string("WITH X := INPUT(ARRAY(BOOLEAN)) SELECT ALL_FN(X) AS a") + booleans;
  const std::string array_not =
      std::string("WITH X := INPUT(ARRAY(BOOLEAN)) SELECT ARRAY_NOT(X) AS a") + booleans;
  const Case cases[] = {
      {"WITH X := INPUT(ARRAY(BIGINT)) SELECT CARDINALITY(X) AS a FOR X := BIND_VALUE(ARRAY[1])",
       "CARDINALITY(\"X\") AS \"A\""},
      {all.c_str(), "ELSE all_match(\"X\", x -> x) END AS \"A\""},
      {array_not.c_str(), "TRANSFORM(\"X\", x -> NOT x) AS \"A\""},
      {"SELECT ENDS_WITH('ab', 'b') AS a",
       "ELSE SUBSTRING('ab', LENGTH('ab') + 1 - LENGTH('b')) = 'b' END AS \"A\""},
      {"SELECT LEFT('abc', 2) AS a", "ELSE SUBSTRING('abc', 1, 2) END AS \"A\""},
      {"SELECT FACTORIAL(5) AS a", "REDUCE(SEQUENCE(1, CAST(5 AS BIGINT)), 1, (s, x) -> s * x"},
      {"WITH X := INPUT(ARRAY(BIGINT)) SELECT PERMUTATIONS(X) AS a FOR X := BIND_VALUE(ARRAY[1])",
       "j -> IF(j <> i, ARRAY[ELEMENT_AT(\"X\", i), ELEMENT_AT(\"X\", j)])"},
      {"SELECT DATE_SEQUENCE(DATE '2024-01-01', INTERVAL '1 day', 3) AS a",
       "THEN CAST(ARRAY[] AS ARRAY(TIMESTAMP(6))) ELSE SEQUENCE(CAST(CAST('2024-01-01' AS DATE) AS "
       "TIMESTAMP(6))"},
      // An interval step folds from element to element; the integer form would divide dates.
      {"SELECT SEQUENCE(DATE '2024-01-31', DATE '2024-04-30', INTERVAL '1 month') AS a",
       "ELSE REDUCE(SEQUENCE(1, 10000), ARRAY["},
      {"SELECT DATE_SUBTRACT(DATE '2024-02-01', DATE '2024-01-31', 'month') AS a",
       "THEN (CAST(EXTRACT(YEAR FROM CAST(CAST('2024-02-01' AS DATE) AS TIMESTAMP(6))) AS BIGINT)"},
      {"SELECT JSON_PARSE_AS('42', TYPE 'BIGINT') AS a", "CAST(JSON_PARSE('42') AS BIGINT)"},
      {"SELECT MAKE_DATE(ROW(2024 AS year, 3 AS month, 15 AS day)) AS a",
       "CAST(DATE_PARSE(CONCAT(CASE WHEN"},
      {"SELECT LAST_DAY_OF(TIMESTAMP '2024-03-20 12:00:00', 'YEAR') AS a",
       "+ INTERVAL '1' YEAR - INTERVAL '1' DAY"},
      {"SELECT DAYS_IN(TIMESTAMP '2024-02-15 12:00:00', 'MONTH') AS a",
       "ELSE CAST(NULL AS BIGINT) END AS \"A\""},
      // A NULL array counts as empty (Trino's GREATEST is NULL once any length is), and a
      // field whose name is no plain word is read quoted.
      {"WITH P := ARRAY[ROW(1 AS \"x#y\")], Q := CAST(NULL AS ARRAY(ROW(b BIGINT))) SELECT "
       "ARRAY_MERGE(P, Q) AS a",
       "GREATEST(COALESCE(CARDINALITY(\"P\"), 0), COALESCE(CARDINALITY(\"Q\"), 0))"},
      {"WITH P := ARRAY[ROW(1 AS \"x#y\")], Q := ARRAY[ROW(2 AS b)] SELECT ARRAY_MERGE(P, Q) AS a",
       "ELEMENT_AT(\"P\", _lu_i).\"x#y\""},
      // The unnested elements of a TRANSFORM name their fields quoted: a field named as a
      // reserved word was written bare on the tree road, which Trino cannot read.
      {"WITH A := ARRAY[ROW(1 AS \"order\", 'a' AS \"s#t\")] SELECT A.TRANSFORM(SELECT \"s#t\", "
       "\"order\" * 2 AS d) AS t",
       "(\"order\", \"s#t\", "},
      // A backward SLICE takes the positions from the cut first one through the start, as
      // many as lie between them: it took the length from there, reaching past the start
      // (2, 3, -1 of [1, ..., 6] gave [3, 2, 1]), and the template counted the length forwards
      // (4, 4, -1 gave [4, 3, 2]).
      {"WITH I := ARRAY[1, 2, 3, 4, 5, 6] SELECT SLICE(I, 2, 3, -1) AS a",
       "- GREATEST(0, 3) + 1), GREATEST(0, 2 - GREATEST(1, 2 - GREATEST(0, 3) + 1) + 1)"},
  };
  const auto folded = [](std::string_view text) {
    std::string out;
    for (char c : text)
      if (!std::isspace(static_cast<unsigned char>(c)))
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  };
  for (const Case& c : cases) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(c.query) +
                   (emitter == SqlEmitter::JINJA ? " [template]" : " [tree]"));
      const lumora::e2e::Outcome outcome = lumora::e2e::compile_request(
          c.query, lumora::shared::LanguageEnum::TRINO, emitter, "default");
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
      ASSERT_NE(sql, nullptr);
      EXPECT_NE(folded(sql->str()).find(folded(c.fragment)), std::string::npos) << sql->str();
    }
  }
}

// A replacement or a pattern that a named constant holds is spelled for the dialect as a
// written one is: it was taken for a value held in a column, so that the replacement was
// refused on Trino and DataFusion and a group other than 0 of the pattern on BigQuery.
TEST(RegexNamedConstants, AreSpelledForTheDialectAsWrittenOnes) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  struct Case {
    const char* query;
    LanguageEnum language;
    const char* fragment;
  };
  const char* replace =
      "WITH R := '<\\1>', S := R SELECT REGEX_REPLACE_ALL('ab', '(a)', R) AS a, "
      "REGEX_REPLACE_ALL('ab', '(a)', S) AS b";
  const char* extract = "WITH P := '(a)(b)' SELECT REGEX_EXTRACT_FIRST('ab', P, 2) AS a";
  // A quote in a pattern or replacement spelled for the dialect is one quote, as written.
  const char* quoted_replace =
      "WITH R := 'x''\\1' SELECT REGEX_REPLACE_ALL('a''b', '('')', R) AS a";
  const char* quoted_extract = "WITH P := '(.)''(.)' SELECT REGEX_EXTRACT_FIRST('a''b', P, 2) AS a";
  const Case cases[] = {
      {quoted_replace, LanguageEnum::TRINO, "REGEXP_REPLACE('a''b', '('')', 'x''$1')"},
      {quoted_replace, LanguageEnum::DATAFUSION, "regexp_replace('a''b', '('')', 'x''${1}', 'g')"},
      {quoted_extract, LanguageEnum::BIGQUERY, "REGEXP_EXTRACT('a\\'b', '(?:.)\\'(.)')"},
      {quoted_extract, LanguageEnum::DATAFUSION, "regexp_match('a''b', '((.)''(.))')[3]"},
      {replace, LanguageEnum::TRINO, "REGEXP_REPLACE('ab', '(a)', '<$1>')"},
      {replace, LanguageEnum::DATAFUSION, "regexp_replace('ab', '(a)', '<${1}>', 'g')"},
      {extract, LanguageEnum::BIGQUERY, "REGEXP_EXTRACT('ab', '(?:a)(b)')"},
      {extract, LanguageEnum::DATAFUSION, "regexp_match('ab', '((a)(b))')[3]"},
  };
  for (const Case& c : cases) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(c.query) + " " + std::string(lumora::shared::enum_name(c.language)) +
                   (emitter == SqlEmitter::JINJA ? " [template]" : " [tree]"));
      const lumora::e2e::Outcome outcome =
          lumora::e2e::compile_request(c.query, c.language, emitter, "default");
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
      ASSERT_NE(sql, nullptr);
      const std::string text = sql->str();
      std::size_t count = 0;
      for (std::size_t at = text.find(c.fragment); at != std::string::npos;
           at = text.find(c.fragment, at + 1))
        ++count;
      // Both features of the replacement read the constant.
      EXPECT_EQ(count, c.query == replace ? 2U : 1U) << text;
    }
  }
}

// DuckDB takes a regex group and a CONCAT_WS delimiter only as constants: one computed from
// constants (2 - 1, G, SEP || '+') is written as the literal it folds to, once, with no NULL
// test, where it was written twice, as the argument and inside a NULL test.
TEST(ConstantGroupsAndDelimiters, AreWrittenOnceAsTheirLiteralOnDuckDb) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT REGEX_EXTRACT_FIRST('abc', 'a(.)c', 2 - 1) AS f", "CAST(1 AS INT)"},
      {"WITH G := 3 - 2 SELECT REGEX_EXTRACT_FIRST('abc', 'a(.)c', G) AS f", "CAST(1 AS INT)"},
      {"WITH SEP := '-' SELECT CONCAT_WS(SEP || '+', 'A', 'B') AS k", "'-+'"},
      {"WITH D := '-' SELECT CONCAT_WS(D || '+' || D, 'A', 'B') AS k", "'-+-'"},
  };
  for (const auto& [query, fragment] : cases) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(query) + (emitter == SqlEmitter::JINJA ? " [template]" : " [tree]"));
      const lumora::e2e::Outcome outcome =
          lumora::e2e::compile_request(query, LanguageEnum::DUCKDB, emitter, "default");
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
      ASSERT_NE(sql, nullptr);
      const std::string text = sql->str();
      const std::size_t at = text.find(fragment);
      EXPECT_NE(at, std::string::npos) << text;
      EXPECT_EQ(text.find(fragment, at + 1), std::string::npos) << text;
      EXPECT_EQ(text.find("IS NULL"), std::string::npos) << text;
    }
  }
}

// Timestamps without a precision keep Trino's microseconds when they meet: the array of two
// is cast to ARRAY(TIMESTAMP(6)) on both roads, not to TIMESTAMP(3), which rounds them away.
TEST(TrinoTimestamps, WidenedWithoutPrecisionKeepMicroseconds) {
  using lumora::shared::SqlEmitter;
  for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
    const lumora::e2e::Outcome outcome = lumora::e2e::compile_request(
        "WITH T := INPUT(TIMESTAMP) SELECT T FOR T := BIND_VALUES(ARRAY(TIMESTAMP '2024-01-01 "
        "00:00:00.000001', TIMESTAMP '2024-01-01 00:00:00.000002'))",
        lumora::shared::LanguageEnum::TRINO, emitter, "default");
    ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
    const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
    ASSERT_NE(sql, nullptr);
    EXPECT_NE(sql->str().find("'2024-01-01 00:00:00.000002'"), std::string::npos) << sql->str();
    EXPECT_NE(sql->str().find("AS ARRAY(TIMESTAMP(6)))"), std::string::npos) << sql->str();
    EXPECT_EQ(sql->str().find("TIMESTAMP(3)"), std::string::npos) << sql->str();
  }
}

// Trino computes COALESCE of an INT and an integer literal in INTEGER, as DuckDB does, and
// writes a window function that gives a row's value (LAG, MAX_BY) without a cast, so that it
// keeps its value's INTEGER: the BIGINT sum over such an operand casts it first on both roads.
TEST(TrinoIntegerArithmetic, WidensAnOperandTheDatabaseTypesNarrower) {
  using lumora::shared::SqlEmitter;
  struct Case {
    const char* query;
    std::vector<const char*> casts;  // one of them is in the SQL (the roads write it apart)
  };
  const std::vector<Case> cases = {
      {"WITH A := INPUT(INT) SELECT COALESCE(A, 1) + 2147483647 AS r "
       "FOR A := BIND_VALUES(ARRAY(CAST(1 AS INT)))",
       {"CAST(COALESCE(\"A\", 1) AS BIGINT) + 2147483647"}},
      {"WITH A := INPUT(INT) SELECT LEAST(A, 1) - 2147483647 AS r "
       "FOR A := BIND_VALUES(ARRAY(CAST(1 AS INT)))",
       {"CAST(LEAST(\"A\", 1) AS BIGINT) - 2147483647", "LEAST(\"A\", 1) END AS BIGINT)) - "}},
      {"WITH A := INPUT(INT), X := ARRAY_AGG(GREATEST(A, 1)) SELECT X[1] * 2 AS r "
       "FOR A := BIND_VALUES(ARRAY(CAST(1 AS INT)))",
       {"ARRAY_AGG(\n                    CAST(GREATEST(\"A\", 1) AS BIGINT)",
        "ARRAY_AGG(\n      CAST(CASE WHEN \"A\" IS NULL OR 1 IS NULL THEN NULL ELSE "
        "GREATEST(\"A\", 1) END AS BIGINT)"}},
      {"WITH X := INPUT(INT), P := INPUT(INT), L := LAG(COALESCE(X, 1)) OVER (ORDER BY P) SELECT L "
       "+ 2147483647 AS r"
       " FOR (X, P) := BIND_VALUES(ARRAY(ROW(CAST(1 AS INT), CAST(1 AS INT))))",
       {"CAST(\"L\" AS BIGINT) + 2147483647"}},
      {"WITH X := INPUT(INT), P := INPUT(INT), L := LAG(X, 1, 0) OVER (ORDER BY P) SELECT L - "
       "2147483647 AS r"
       " FOR (X, P) := BIND_VALUES(ARRAY(ROW(CAST(1 AS INT), CAST(1 AS INT))))",
       {"CAST(\"L\" AS BIGINT)"}},
      {"WITH X := INPUT(INT), P := INPUT(INT), L := MAX_BY(COALESCE(X, 1), CAST(P AS BIGINT)) OVER "
       "(ORDER BY P) SELECT L * 65536 AS r"
       " FOR (X, P) := BIND_VALUES(ARRAY(ROW(CAST(1 AS INT), CAST(1 AS INT))))",
       {"CAST(\"L\" AS BIGINT)"}},
      // A value the SQL computes in BIGINT is not cast again.
      {"WITH X := INPUT(INT), P := INPUT(INT), L := LAG(CAST(X AS BIGINT)) OVER (ORDER BY P) "
       "SELECT L + 2147483647 AS r"
       " FOR (X, P) := BIND_VALUES(ARRAY(ROW(CAST(1 AS INT), CAST(1 AS INT))))",
       {"CAST(\"L\" + 2147483647 AS BIGINT)"}},
  };
  for (const Case& c : cases) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(c.query) +
                   (emitter == SqlEmitter::JINJA ? " [template]" : " [tree]"));
      const lumora::e2e::Outcome outcome = lumora::e2e::compile_request(
          c.query, lumora::shared::LanguageEnum::TRINO, emitter, "default");
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
      ASSERT_NE(sql, nullptr);
      const std::string text(sql->str());
      EXPECT_TRUE(std::any_of(c.casts.begin(), c.casts.end(), [&](const char* cast) {
        return text.find(cast) != std::string::npos;
      })) << text;
    }
  }
}

// A window average and a grouped average of a looked-up DOUBLE cast to integers (2.5 is 2,
// DuckDB's ties to even) give DuckDB's integers: DuckDB's rows are those of a hand-written
// query, and every other dialect rounds the value before its cast on both roads, Trino and
// BigQuery only a tie (their casts round ties away from zero), DataFusion every value (its
// cast cuts toward zero); the rows of these forms are checked call by call in the cast tests.
TEST(E2e, FractionsCastToIntegersInsideAggregatesAndWindowsRoundAsDuckDb) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  const char* const query =
      "WITH K := INPUT(BIGINT), T := INLINE_COLUMNS(k BIGINT BIND TO K, g BIGINT, v DOUBLE FROM "
      "CSV(k,g,v\n1,1,2.0\n2,1,3.0\n3,2,0.5\n4,2,4.5\n5,2,-6.0)), G := T[g], V := T[v], "
      "A := AVG(V) GROUP BY G, R := CAST(A AS BIGINT), "
      "W := TRY_CAST(AVG(V) OVER (PARTITION BY G ORDER BY K) AS INT) "
      "SELECT K, R, W FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4, 5)) ORDER BY K";
  lumora::db::DuckDB db = lumora::db::DuckDB::open();
  const auto rows = [&](const std::string& sql) {
    std::string out;
    for (const auto& row : db.query(sql).rows) {
      for (const pycompat::Value& v : row) out += (v.is_none() ? "NULL" : v.str()) + " ";
      out += "| ";
    }
    return out;
  };
  const std::string expected = rows(
      "WITH t(k, g, v) AS (VALUES (1, 1, 2.0::DOUBLE), (2, 1, 3.0), (3, 2, 0.5), (4, 2, 4.5), "
      "(5, 2, -6.0)) SELECT k, CAST(AVG(v) OVER (PARTITION BY g) AS BIGINT), "
      "TRY_CAST(AVG(v) OVER (PARTITION BY g ORDER BY k) AS INT) FROM t ORDER BY k");
  EXPECT_EQ(expected, "1 2 2 | 2 2 2 | 3 0 0 | 4 0 2 | 5 0 0 | ");
  for (const LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                      LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(lumora::shared::enum_value(language)) + " " +
                   std::string(lumora::shared::enum_value(emitter)));
      const lumora::e2e::Outcome outcome =
          lumora::e2e::compile_request(query, language, emitter, "default");
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
      ASSERT_NE(sql, nullptr);
      const std::string text = pycompat::upper(sql->as_str());
      const std::optional<std::string> refusal =
          lumora::testing_support::compiled_sql_refusal(language, query, sql->as_str());
      EXPECT_FALSE(refusal) << *refusal;
      if (language == LanguageEnum::DUCKDB) {
        EXPECT_EQ(rows(std::string(sql->as_str())), expected);
        EXPECT_EQ(text.find("FLOOR("), std::string::npos) << text;
        continue;
      }
      // Both casts, each with its tie rounded to even.
      std::size_t ties = 0;
      for (std::size_t at = text.find(") = 0.5 THEN 2 * ROUND("); at != std::string::npos;
           at = text.find(") = 0.5 THEN 2 * ROUND(", at + 1))
        ++ties;
      EXPECT_EQ(ties, 2u) << text;
      EXPECT_EQ(text.find("ELSE ROUND(") != std::string::npos, language == LanguageEnum::DATAFUSION)
          << text;
    }
  }
}

// An array or row cast to one of integers where an element or field is a DOUBLE or FLOAT
// (on DataFusion a DECIMAL with a fraction too) is refused with a code off DuckDB, whose
// databases round such a value otherwise (2.5 to 3, or cut to 2), on both roads, and so is
// one of DOUBLEs to DECIMALs on Trino and BigQuery (0.15 to 0.2 on DuckDB); DuckDB and
// every cast that needs no such rounding compile.
TEST(E2e, ArraysAndRowsOfFractionsCastToIntegersAreRefusedOffDuckDb) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  struct Case {
    const char* query;
    std::vector<LanguageEnum> refused;
  };
  const std::vector<LanguageEnum> off_duckdb = {LanguageEnum::TRINO, LanguageEnum::BIGQUERY,
                                                LanguageEnum::DATAFUSION};
  const Case cases[] = {
      {"WITH A := ARRAY(2.5e0, 3.5e0) SELECT CAST(A AS ARRAY(BIGINT)) AS x", off_duckdb},
      {"WITH A := ARRAY(ARRAY(2.5e0)) SELECT TRY_CAST(A AS ARRAY(ARRAY(INT))) AS x", off_duckdb},
      {"WITH R := ROW(2.5e0 AS a, 1 AS b) SELECT CAST(R AS ROW(a BIGINT, b BIGINT)) AS x",
       off_duckdb},
      {"WITH A := ARRAY(ROW(CAST(2.5 AS DECIMAL(4, 1)) AS a)) SELECT CAST(A AS ARRAY(ROW(a INT))) "
       "AS x",
       {LanguageEnum::DATAFUSION}},
      {"WITH A := ARRAY(0.15e0) SELECT CAST(A AS ARRAY(DECIMAL(4, 1))) AS x",
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}},
      {"WITH A := ARRAY(2.5e0, 3.5e0) SELECT CAST(A AS ARRAY(DOUBLE)) AS x", {}},
      {"WITH A := ARRAY(CAST(2 AS DECIMAL(4, 0))) SELECT CAST(A AS ARRAY(INT)) AS x", {}},
  };
  for (const Case& c : cases) {
    for (const LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                        LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
      for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
        SCOPED_TRACE(std::string(c.query) + " " +
                     std::string(lumora::shared::enum_value(language)) + " " +
                     std::string(lumora::shared::enum_value(emitter)));
        const lumora::e2e::Outcome outcome =
            lumora::e2e::compile_request(c.query, language, emitter, "default");
        const bool refused =
            std::find(c.refused.begin(), c.refused.end(), language) != c.refused.end();
        EXPECT_EQ(outcome.error.value_or(""),
                  refused ? "CAST-ELEMENT-ROUNDING-NOT-SUPPORTED-DIALECT" : "")
            << outcome.message;
      }
    }
  }
}

// An array or row cast to one of VARCHARs where an element or field is a DECIMAL with a
// fraction is refused on BigQuery, whose cast of each element drops the zeros of its scale
// (['1.5'] where DuckDB gives ['1.50']), on both roads; the other dialects spell the scale
// and compile, as does a DECIMAL without a fraction.
TEST(E2e, ArraysAndRowsOfDecimalsCastToTextAreRefusedOnBigQuery) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  struct Case {
    const char* query;
    bool refused;
  };
  const Case cases[] = {
      {"WITH A := ARRAY(CAST(1.5 AS DECIMAL(4, 2))) SELECT CAST(A AS ARRAY(VARCHAR)) AS x", true},
      {"WITH A := ARRAY(ARRAY(CAST(1.5 AS DECIMAL(4, 2)))) SELECT TRY_CAST(A AS "
       "ARRAY(ARRAY(VARCHAR))) AS x",
       true},
      {"WITH R := ROW(1 AS a, CAST(1.5 AS DECIMAL(4, 2)) AS b) SELECT CAST(R AS ROW(a BIGINT, b "
       "VARCHAR)) AS x",
       true},
      {"WITH A := ARRAY(CAST(15 AS DECIMAL(4, 0))) SELECT CAST(A AS ARRAY(VARCHAR)) AS x", false},
      {"WITH A := ARRAY(CAST(1.5 AS DECIMAL(4, 2))) SELECT CAST(A AS ARRAY(DECIMAL(6, 2))) AS x",
       false},
  };
  for (const Case& c : cases) {
    for (const LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                        LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
      for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
        SCOPED_TRACE(std::string(c.query) + " " +
                     std::string(lumora::shared::enum_value(language)) + " " +
                     std::string(lumora::shared::enum_value(emitter)));
        const lumora::e2e::Outcome outcome =
            lumora::e2e::compile_request(c.query, language, emitter, "default");
        EXPECT_EQ(outcome.error.value_or(""), c.refused && language == LanguageEnum::BIGQUERY
                                                  ? "CAST-ELEMENT-TEXT-NOT-SUPPORTED-DIALECT"
                                                  : "")
            << outcome.message;
      }
    }
  }
}

// A DOUBLE or FLOAT cast to a VARCHAR is refused where the dialect's cast spells it
// otherwise than DuckDB and the text is not spelled again ('1.5E0' on Trino for a FLOAT,
// BigQuery's and DataFusion's own layouts), and so is an array or row of them cast to one of
// VARCHARs off DuckDB, whose elements go to the dialect's cast; a DOUBLE on Trino compiles.
TEST(E2e, FloatingValuesCastToTextAreRefusedWhereTheDialectSpellsThemOtherwise) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  struct Case {
    const char* query;
    const char* code;
    std::vector<LanguageEnum> refused;
  };
  const Case cases[] = {
      {"WITH D := 1.5e0 SELECT CAST(D AS VARCHAR) AS x",
       "CAST-FLOAT-TO-TEXT-NOT-SUPPORTED-DIALECT",
       {LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}},
      {"WITH D := CAST(1.5e0 AS FLOAT) SELECT TRY_CAST(D AS VARCHAR) AS x",
       "CAST-FLOAT-TO-TEXT-NOT-SUPPORTED-DIALECT",
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}},
      {"WITH A := ARRAY(1.5e0) SELECT CAST(A AS ARRAY(VARCHAR)) AS x",
       "CAST-ELEMENT-TEXT-NOT-SUPPORTED-DIALECT",
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}},
      {"WITH R := ROW(1.5e0 AS a) SELECT CAST(R AS ROW(a VARCHAR)) AS x",
       "CAST-ELEMENT-TEXT-NOT-SUPPORTED-DIALECT",
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}},
      {"WITH D := 1.5e0 SELECT CAST(D AS DECIMAL(4, 1)) AS x", "", {}},
  };
  for (const Case& c : cases) {
    for (const LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                        LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
      for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
        SCOPED_TRACE(std::string(c.query) + " " +
                     std::string(lumora::shared::enum_value(language)) + " " +
                     std::string(lumora::shared::enum_value(emitter)));
        const lumora::e2e::Outcome outcome =
            lumora::e2e::compile_request(c.query, language, emitter, "default");
        const bool refused =
            std::find(c.refused.begin(), c.refused.end(), language) != c.refused.end();
        EXPECT_EQ(outcome.error.value_or(""), refused ? c.code : "") << outcome.message;
      }
    }
  }
}

// A series of fractions is refused where the dialect's series function has no such overload
// (DuckDB's binder refused the GENERATE_SERIES of a DOUBLE or DECIMAL start); BigQuery's
// GENERATE_ARRAY and Trino's series counted over integer positions compile it, and an
// integer series compiles everywhere.
TEST(E2e, FractionalSeriesAreRefusedWhereTheSeriesFunctionCountsIntegersOnly) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  const std::vector<LanguageEnum> integers_only = {LanguageEnum::DUCKDB, LanguageEnum::DATAFUSION};
  struct Case {
    const char* query;
    bool fractional;
  };
  const Case cases[] = {
      {"SELECT SEQUENCE(1.5, 5) AS s", true},
      {"WITH D := 0.5e0 SELECT SEQUENCE(D, 2e0, 0.5e0) AS s", true},
      {"SELECT SEQUENCE(1, 5, 2) AS s", false},
  };
  for (const Case& c : cases) {
    for (const LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                        LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
      for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
        SCOPED_TRACE(std::string(c.query) + " " +
                     std::string(lumora::shared::enum_value(language)) + " " +
                     std::string(lumora::shared::enum_value(emitter)));
        const lumora::e2e::Outcome outcome =
            lumora::e2e::compile_request(c.query, language, emitter, "default");
        const bool refused = c.fractional && std::find(integers_only.begin(), integers_only.end(),
                                                       language) != integers_only.end();
        EXPECT_EQ(outcome.error.value_or(""),
                  refused ? "SEQUENCE-FRACTION-NOT-SUPPORTED-DIALECT" : "")
            << outcome.message;
      }
    }
  }
}

// An ARRAY_MERGE joined VIA or ON on Trino's tree road names the fields of the unnested
// elements between quotes, in the UNNEST alias, the select lists and the join: written bare,
// a field named as a reserved word (order, select) gave SQL that Trino cannot read.
TEST(TrinoArrayMergeJoin, NamesTheFieldsOfItsElementsQuoted) {
  struct Case {
    const char* query;
    std::vector<const char*> fragments;
  };
  const Case cases[] = {
      {"SELECT ARRAY_MERGE(ARRAY[ROW(1 AS \"order\", 2 AS a)], ARRAY[ROW(1 AS \"order\", 3 AS "
       "\"select\")] VIA \"order\") AS m",
       {"WITH ORDINALITY AS \"t\"(\"order\", \"a\", ", "\"t\".\"order\" AS \"order\"",
        "\"u0\".\"order\" = \"u1\".\"order\"", "\"u1\".\"select\" AS \"select\""}},
      {"SELECT ARRAY_MERGE(ARRAY[ROW(1 AS \"order\", 2 AS a)], ARRAY[ROW(1 AS \"select\", 3 AS "
       "b)] ON \"order\" = \"select\") AS m",
       {"WITH ORDINALITY AS \"t\"(\"select\", \"b\", ", "\"s\".\"select\" AS \"select\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const lumora::e2e::Outcome outcome = lumora::e2e::compile_request(
        c.query, lumora::shared::LanguageEnum::TRINO, lumora::shared::SqlEmitter::SQLGLOT, "none");
    ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
    const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
    ASSERT_NE(sql, nullptr);
    // Trino reads names without regard to case: the texts are compared upper-cased, without
    // white space.
    const auto folded = [](std::string_view t) {
      std::string out;
      for (char ch : t)
        if (!std::isspace(static_cast<unsigned char>(ch)))
          out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return out;
    };
    for (const char* fragment : c.fragments)
      EXPECT_NE(folded(sql->str()).find(folded(fragment)), std::string::npos) << fragment << "\n"
                                                                              << sql->str();
  }
}

// BigQuery has one TIMESTAMP and no precision of it: a time stamp of any precision, with or
// without a time zone, is cast to TIMESTAMP on both roads, alone, in an array and in a row.
TEST(BigqueryTimestamps, WrittenWithoutPrecision) {
  using lumora::shared::SqlEmitter;
  for (const std::string_view type : {"TIMESTAMP(3)", "TIMESTAMPTZ(3)", "TIMESTAMP(9)"}) {
    const std::string request = "WITH T := INPUT(" + std::string(type) +
                                ") SELECT T, ARRAY(T) AS A, ROW(T AS f) AS R FOR T := "
                                "BIND_VALUES(ARRAY(CAST(NULL AS " +
                                std::string(type) + ")))";
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      const lumora::e2e::Outcome outcome = lumora::e2e::compile_request(
          request.c_str(), lumora::shared::LanguageEnum::BIGQUERY, emitter, "default");
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
      ASSERT_NE(sql, nullptr);
      const std::string text(sql->str());
      EXPECT_NE(text.find("AS ARRAY<TIMESTAMP>)"), std::string::npos) << text;
      EXPECT_NE(text.find("STRUCT<f TIMESTAMP>"), std::string::npos) << text;
      EXPECT_EQ(text.find("TIMESTAMP("), std::string::npos) << text;
      EXPECT_EQ(text.find("TIMESTAMPTZ"), std::string::npos) << text;
    }
  }
}

// BigQuery's NUMERIC holds 9 digits after the point and 29 before it: a wider decimal is cast
// to BIGNUMERIC on both roads, alone, in an array and in a row; a narrower one stays NUMERIC.
TEST(BigqueryDecimals, WiderThanNumericAreBignumeric) {
  using lumora::shared::SqlEmitter;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"DECIMAL(10,2)", false},
      {"DECIMAL(38,9)", false},
      {"DECIMAL(38,10)", true},
      {"DECIMAL(38,0)", true},
  };
  for (const auto& [type, big] : cases) {
    const std::string request = "WITH T := INPUT(" + type +
                                ") SELECT T, ARRAY(T) AS A, ROW(T AS f) AS R FOR T := "
                                "BIND_VALUES(ARRAY(CAST(NULL AS " +
                                type + ")))";
    const std::string digits = type.substr(type.find('('));
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      const lumora::e2e::Outcome outcome = lumora::e2e::compile_request(
          request.c_str(), lumora::shared::LanguageEnum::BIGQUERY, emitter, "default");
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
      ASSERT_NE(sql, nullptr);
      std::string text(sql->str());
      std::erase(text, ' ');
      // Each cast names the type with its digits, as BIGNUMERIC exactly when it is wide.
      std::size_t written = 0;
      for (std::size_t at = text.find("NUMERIC" + digits); at != std::string::npos;
           at = text.find("NUMERIC" + digits, at + 1), ++written) {
        EXPECT_EQ(at >= 3 && text.compare(at - 3, 3, "BIG") == 0, big) << type << ": " << text;
      }
      EXPECT_GE(written, 4u) << type << ": " << text;
    }
  }
}

// The tree road renders a RELATED stage's inner query on its own before the outer query is
// assembled: a node the dialect cannot write is refused there, named by the inner feature
// that holds it, although an outer column with the same node comes first in the final query.
TEST(E2e, RelatedInnerQueryRefusesANodeTheDialectCannotWrite) {
  const lumora::e2e::Outcome outcome = lumora::e2e::compile_request(
      "WITH K := INPUT(BIGINT), NAME := FLATTEN(ARRAY[ARRAY[K], ARRAY[3]]), K2 := K + 1, "
      "T := RELATED(NAME VIA K2), U := ARRAY_LENGTH(FLATTEN(ARRAY[ARRAY[K]])) "
      "SELECT K, U, T FOR K := BIND_VALUES(ARRAY(1, 2))",
      lumora::shared::LanguageEnum::BIGQUERY, lumora::shared::SqlEmitter::SQLGLOT, "default");
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(*outcome.error, "SQL-EXPRESSION-NOT-SUPPORTED-DIALECT");
  EXPECT_NE(outcome.message.find("Flatten, when defining 'NAME'"), std::string::npos)
      << outcome.message;
}

// The inner query of each RELATED form is only checked for what the dialect cannot write when
// its text is not kept: the refusal keeps its code and its whole message, naming the inner
// feature (in the lookup, although an outer column with the same node comes first in the
// final query).
TEST(E2e, RelatedInnerRefusalsKeepTheirMessageInEveryForm) {
  struct Case {
    const char* form;
    const char* query;
    const char* message;
  };
  const Case cases[] = {
      {"lookup",
       "WITH K := INPUT(BIGINT), NAME := FLATTEN(ARRAY[ARRAY[K], ARRAY[3]]), K2 := K + 1, "
       "T := RELATED(NAME VIA K2), U := ARRAY_LENGTH(FLATTEN(ARRAY[ARRAY[K]])) "
       "SELECT K, U, T FOR K := BIND_VALUES(ARRAY(1, 2))",
       "The SQL dialect bigquery cannot express the node kind Flatten, when defining 'NAME'."},
      {"aggregation",
       "WITH CUSTOMER_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), "
       "ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, customer BIGINT, amount BIGINT "
       "FROM CSV(id,customer,amount\n10,1,5\n11,2,7)), ORDER_CUSTOMER := ORDERS[customer], "
       "ORDER_AMOUNT := ARRAY_LENGTH(FLATTEN(ARRAY[ARRAY[ORDERS[amount]]])), "
       "TOT := SUM(ORDER_AMOUNT) GROUP BY ORDER_CUSTOMER, T := RELATED(TOT VIA CUSTOMER_ID), "
       "U := ARRAY_LENGTH(FLATTEN(ARRAY[ARRAY[CUSTOMER_ID]])) SELECT CUSTOMER_ID, U, T "
       "FOR CROSS CUSTOMER_ID := BIND_VALUES(ARRAY(1, 2)), "
       "NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11))",
       "The SQL dialect bigquery cannot express the node kind Flatten, when defining 'TOT'."},
      {"on a predicate",
       "WITH CUSTOMER := ENTITY(), ORDERS_E := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMER), "
       "ORDER_ID := INPUT(BIGINT#ORDERS_E), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
       "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7)), "
       "ORDER_CUSTOMER := ORDERS[customer], "
       "ORDER_AMOUNT := ARRAY_LENGTH(FLATTEN(ARRAY[ARRAY[ORDERS[amount]]])), "
       "ALL_TOTAL := SUM(ORDER_AMOUNT), MATCHES := ORDER_CUSTOMER = CUSTOMER_ID, "
       "TOTAL := RELATED(ALL_TOTAL ON MATCHES), "
       "U := ARRAY_LENGTH(FLATTEN(ARRAY[ARRAY[CUSTOMER_ID]])) SELECT CUSTOMER_ID, U, TOTAL "
       "FOR CROSS CUSTOMER_ID := BIND_VALUES(ARRAY(1, 2)), "
       "NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11))",
       "The SQL dialect bigquery cannot express the node kind Flatten, when defining "
       "'ALL_TOTAL'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const lumora::e2e::Outcome outcome =
        lumora::e2e::compile_request(c.query, lumora::shared::LanguageEnum::BIGQUERY,
                                     lumora::shared::SqlEmitter::SQLGLOT, "default");
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(*outcome.error, "SQL-EXPRESSION-NOT-SUPPORTED-DIALECT");
    EXPECT_EQ(outcome.message, std::string("SQL-EXPRESSION-NOT-SUPPORTED-DIALECT: ") + c.message);
  }
}

// An argument that the dialect reads only as a constant or as a word, computed from an input,
// is refused on both roads with a code and a message that name the function and the parameter.
TEST(E2e, ArgumentsTheDialectReadsAsConstantsAreRefusedWhenComputed) {
  using lumora::shared::LanguageEnum;
  struct Case {
    LanguageEnum language;
    const char* query;
    const char* message;
  };
  const Case cases[] = {
      {LanguageEnum::DUCKDB,
       "WITH N := INPUT(BIGINT) SELECT REGEX_EXTRACT_FIRST('a1', '(a)(1)', N) AS r "
       "FOR N := BIND_VALUE(1)",
       "REGEX-EXTRACT-FIRST-GROUP-NUM-NOT-SUPPORTED-DYNAMIC: In REGEX_EXTRACT_FIRST(), parameter "
       "'group_num' cannot be dynamic on DUCKDB when defining feature R. Use a literal or CONST "
       "+ @eval_as_literal(...)."},
      {LanguageEnum::DUCKDB,
       "WITH N := INPUT(BIGINT) SELECT REGEX_EXTRACT_ALL('a1', '(a)(1)', N) AS r "
       "FOR N := BIND_VALUE(1)",
       "REGEX-EXTRACT-ALL-GROUP-NUM-NOT-SUPPORTED-DYNAMIC: In REGEX_EXTRACT_ALL(), parameter "
       "'group_num' cannot be dynamic on DUCKDB when defining feature R. Use a literal or CONST "
       "+ @eval_as_literal(...)."},
      {LanguageEnum::DUCKDB,
       "WITH F := INPUT(VARCHAR) SELECT DATE_FORMAT(DATE '2024-03-15', F) AS r "
       "FOR F := BIND_VALUE('%Y')",
       "DATE-FORMAT-FORMAT-NOT-SUPPORTED-DYNAMIC: In DATE_FORMAT(), parameter 'format' cannot be "
       "dynamic on DUCKDB when defining feature R. Use a literal or CONST + "
       "@eval_as_literal(...)."},
      {LanguageEnum::BIGQUERY,
       "WITH U := INPUT(VARCHAR) SELECT DATE_PART(DATE '2024-03-24', U) AS r "
       "FOR U := BIND_VALUE('month')",
       "DATE-PART-UNIT-NOT-SUPPORTED-DYNAMIC: In DATE_PART(), parameter 'unit' cannot be dynamic "
       "on BIGQUERY when defining feature R. Use a literal or CONST + @eval_as_literal(...)."},
      {LanguageEnum::DATAFUSION,
       "WITH U := INPUT(VARCHAR) SELECT DATE_PART(DATE '2024-03-24', U || '') AS r "
       "FOR U := BIND_VALUE('month')",
       "DATE-PART-UNIT-NOT-SUPPORTED-DYNAMIC: In DATE_PART(), parameter 'unit' cannot be dynamic "
       "on DATAFUSION when defining feature R. Use a literal or CONST + @eval_as_literal(...)."},
      {LanguageEnum::BIGQUERY,
       "WITH U := INPUT(VARCHAR) SELECT DATE_ADD(DATE '2024-03-24', U, 1) AS r "
       "FOR U := BIND_VALUE('month')",
       "DATE-ADD-UNIT-NOT-SUPPORTED-DYNAMIC: In DATE_ADD(), parameter 'unit' cannot be dynamic "
       "on BIGQUERY when defining feature R. Use a literal or CONST + @eval_as_literal(...)."},
  };
  for (const Case& c : cases) {
    for (const lumora::shared::SqlEmitter emitter :
         {lumora::shared::SqlEmitter::SQLGLOT, lumora::shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(c.query) + " [" + std::string(lumora::shared::enum_value(emitter)) +
                   "]");
      const lumora::e2e::Outcome outcome =
          lumora::e2e::compile_request(c.query, c.language, emitter, "none");
      ASSERT_TRUE(outcome.error.has_value());
      EXPECT_EQ(outcome.message.substr(0, std::string_view(c.message).size()), c.message);
    }
  }
}

// DataFusion reads DATE_PART's unit only as a constant: one computed from literals is taken on
// both roads, written out at the call even when a selected feature holds it, and a computed
// 'dow' counts from Monday as a literal one does.
TEST(E2e, DataFusionDatePartTakesAComputedConstantUnit) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  const char* const queries[] = {
      "SELECT DATE_PART(DATE '2024-03-24', 'd' || 'ow') AS r",
      "WITH U := 'd' || 'ow' SELECT U, DATE_PART(DATE '2024-03-24', U) AS r",
  };
  for (const char* query : queries) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(query) + " [" + std::string(lumora::shared::enum_value(emitter)) +
                   "]");
      const lumora::e2e::Outcome outcome =
          lumora::e2e::compile_request(query, LanguageEnum::DATAFUSION, emitter, "default");
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
      ASSERT_NE(sql, nullptr);
      const std::optional<std::string> refusal = lumora::testing_support::compiled_sql_refusal(
          LanguageEnum::DATAFUSION, query, sql->as_str());
      EXPECT_FALSE(refusal) << *refusal;
      EXPECT_EQ(sql->as_str().find("date_part(\"u\""), std::string::npos) << sql->as_str();
      EXPECT_NE(sql->as_str().find(" + 6) % 7"), std::string::npos) << sql->as_str();
    }
  }
}

// A unit held in a constant of the request is checked as a literal unit on every dialect: a
// text that is no unit (' DOY ', spaces kept) is refused on each, where DuckDB and DataFusion
// wrote it into the SQL and failed when it ran; one that is a unit is written as before.
TEST(E2e, DateUnitHeldInAConstantIsCheckedOnEveryDialect) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  for (const LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                      LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(lumora::shared::enum_name(language)) + " [" +
                   std::string(lumora::shared::enum_value(emitter)) + "]");
      for (const char* query :
           {"SELECT DATE_PART(DATE '2024-03-01', ' DOY ') AS r",
            "WITH U := ' DOY ' SELECT DATE_PART(DATE '2024-03-01', U) AS r",
            "WITH U := 'bogus' SELECT DATE_TRUNC(DATE '2024-03-01', U) AS r",
            // Trino and DataFusion gave NULL for this unit when the query ran.
            "WITH U := 'bogus' SELECT LAST_DAY_OF(DATE '2024-03-01', U) AS r"}) {
        const lumora::e2e::Outcome refused =
            lumora::e2e::compile_request(query, language, emitter, "default");
        EXPECT_TRUE(refused.error && refused.error->ends_with("-UNIT-NOT-ALLOWED"))
            << query << ": " << refused.error.value_or("compiled");
      }
      const char* accepted = "WITH U := 'doy' SELECT DATE_PART(DATE '2024-03-01', U) AS r";
      const lumora::e2e::Outcome outcome =
          lumora::e2e::compile_request(accepted, language, emitter, "default");
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      if (language != LanguageEnum::DUCKDB) continue;
      const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
      ASSERT_NE(sql, nullptr);
      lumora::db::DuckDB duck =
          lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
      EXPECT_EQ(duck.query(sql->as_str()).rows,
                (std::vector<std::vector<pycompat::Value>>{{pycompat::Value(61)}}))
          << sql->as_str();
    }
  }
}

// A DECIMAL literal reaches BigQuery and DataFusion as its digits read from a text: a bare
// number with a point is a FLOAT64 in BigQuery and a Float64 in DataFusion, which hold about
// 16 digits (12345678901234567.89 became 12345678901234568). DataFusion reads digits of more
// places than the scale in a DECIMAL of their own first, whose cast to the scale rounds.
TEST(E2e, DecimalLiteralsKeepTheirDigitsOnBigQueryAndDataFusion) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  struct Case {
    LanguageEnum language;
    std::vector<std::string> written;  // in lower case
    std::string bare;                  // the bare digits that must not be written
  };
  const char* query =
      "CONST C := CAST(0.15 AS DECIMAL(10,2)) SELECT 12345678901234567.89 AS r, "
      "@eval_as_literal(C) AS s, CAST(1.234 AS DECIMAL(5,2)) AS t";
  const std::vector<Case> cases = {
      {LanguageEnum::BIGQUERY,
       {"round(cast('12345678901234567.89' as numeric), 2)", "round(cast('0.15' as numeric), 2)",
        "round(cast('1.234' as numeric), 3)"},
       "round(12345678901234567.89"},
      {LanguageEnum::DATAFUSION,
       {"cast('12345678901234567.89' as decimal(19, 2))", "cast('0.15' as decimal(2, 2))",
        "cast(cast('1.234' as decimal(4, 3)) as decimal(5"},
       "12345678901234567.89,"},
  };
  for (const Case& c : cases) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(lumora::shared::enum_name(c.language)) + " " +
                   std::string(lumora::shared::enum_value(emitter)));
      const lumora::e2e::Outcome outcome =
          lumora::e2e::compile_request(query, c.language, emitter, "default");
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
      ASSERT_NE(sql, nullptr);
      const std::string text(sql->as_str());
      const std::optional<std::string> refusal =
          lumora::testing_support::compiled_sql_refusal(c.language, query, text);
      EXPECT_FALSE(refusal) << *refusal;
      const std::string lower = pycompat::lower(text);
      for (const std::string& written : c.written)
        EXPECT_NE(lower.find(written), std::string::npos) << written << "\n" << text;
      EXPECT_EQ(lower.find(c.bare), std::string::npos) << text;
    }
  }
}

// A feature pattern left in a source's join condition is refused before it reaches the SQL:
// a "%" pattern as a name that no bound feature has, also beside a "${}" one and after an
// earlier source whose condition holds only a "${}" one; a "${}" pattern alone as a feature
// that no source read with it supplies.
TEST(E2e, PatternsLeftInAJoinConditionAreRefusedWithTheirName) {
  struct Case {
    const char* sources;
    const char* message;
  };
#define SOURCE(NAME, ON) \
  NAME " := EXTERNAL_SQL('SELECT 1 AS id' ON 'SELF.id = " ON "' AS ROW(id BIGINT))"
  const char* const percent =
      "EXTERNAL-SQL-FEATURE-PATTERN-UNBOUND: The SQL text of feature P_QUERY reads %X, which "
      "names no feature bound to a source of the request; write the feature's full name after "
      "the percent sign, as in %LU.NS.K.";
  const Case cases[] = {
      {SOURCE("o", "${K}") ", " SOURCE("p", "${X}"),
       "SOURCES-UNRESOLVED-FEATURE-PATTERN: The join condition of the source P_QUERY needs the "
       "value of feature X, which no source read with it supplies; bind X in FOR (BIND_VALUES, "
       "BIND_COLUMNS or BIND_SQL) so that its values are read with the source."},
      {SOURCE("o", "${K}") ", " SOURCE("p", "%X"), percent},
      {SOURCE("o", "${K}") ", " SOURCE("p", "${X} OR SELF.id = %X"), percent},
      {SOURCE("o", "${X}") ", " SOURCE("p", "%X"), percent},
  };
#undef SOURCE
  for (const Case& c : cases) {
    const std::string query = std::string("WITH k := INPUT(BIGINT), x := k + 1, ") + c.sources +
                              " SELECT k, x, o, p FOR k := BIND_VALUES(ARRAY(1, 2))";
    for (const lumora::shared::SqlEmitter emitter :
         {lumora::shared::SqlEmitter::SQLGLOT, lumora::shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(query + " " + std::string(lumora::shared::enum_value(emitter)));
      const lumora::e2e::Outcome outcome = lumora::e2e::compile_request(
          query.c_str(), lumora::shared::LanguageEnum::DUCKDB, emitter, "flat");
      ASSERT_TRUE(outcome.error.has_value());
      EXPECT_EQ(outcome.message, c.message);
    }
  }
}

// Two binding sources met in the inner query of an EXTEND's added fields (a field of an input
// the FOR clause binds at its top level, beside the rows of the EXTEND's base) are refused
// naming the EXTEND as written and placed where it is written, where the refusal named only
// the bindings, one of them the inner query's own rows.
TEST(E2e, ExtendInnerBindingSourcesRefusalNamesTheExtend) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  // The two CSV payloads put the EXTENDs on line 6, the EXTEND of LX at column 69 of it.
  const std::string tables =
      "WITH ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
      "status VARCHAR FROM CSV(id,status\n1,F\n2,O)), O_STATUS := ORDERS[status], LINE_ID := "
      "INPUT(BIGINT), LINES := INLINE_COLUMNS(id BIGINT BIND TO LINE_ID, order_id BIGINT FROM "
      "CSV(id,order_id\n10,1\n11,1\n12,2)), L_ORDER := LINES[order_id], ";
  const std::string bound =
      " FOR ORDER_ID := BIND_VALUES(ARRAY(1, 2)), NESTED LINE_ID := BIND_VALUES(ARRAY(10, 11, "
      "12))";
  struct Case {
    const char* name;
    const char* body;
    const char* label;
  };
  const Case cases[] = {
      {"aggregated and looked up",
       "LR := ROW(LINE_ID AS lid), LX := EXTEND(LR WITH O_STATUS AS st VIA lid BIND TO LINE_ID), "
       "Q := ARRAY_AGG(LX[st]) GROUP BY L_ORDER, QL := RELATED(Q VIA ORDER_ID) SELECT ORDER_ID, "
       "QL",
       "feature LX"},
      {"read by two features",
       "LR := ROW(LINE_ID AS lid), LX := EXTEND(LR WITH O_STATUS AS st VIA lid BIND TO LINE_ID), "
       "LY := EXTEND(LR WITH L_ORDER AS o VIA lid BIND TO LINE_ID), Q := ARRAY_AGG(LX[st] || "
       "CAST(LY[o] AS VARCHAR)) GROUP BY L_ORDER, QL := RELATED(Q VIA ORDER_ID) SELECT ORDER_ID, "
       "QL",
       "features LX, LY"},
  };
  for (const Case& c : cases) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(c.name) +
                   (emitter == SqlEmitter::JINJA ? " [template]" : " [tree]"));
      const std::string query = tables + c.body + bound;
      lumora::shared::reset_context_vars();
      lumora::shared::set_user_context(
          lumora::shared::IdentityCtx{"e2e", "local", pycompat::Value()});
      try {
        lumora::orchestrator::query_lu_helper({.query = query.c_str(),
                                               .language = LanguageEnum::DUCKDB,
                                               .emitter = emitter,
                                               .reference = "default"});
        ADD_FAILURE() << "compiled";
      } catch (const lumora::shared::UserException& e) {
        ASSERT_EQ(e.code(), "SOURCES-MORE-THAN-ONE-BINDING-SOURCE") << e.what();
        const std::string tail =
            std::string(
                " FOR CROSS was not declared. Met in the inner query of the fields that "
                "EXTEND adds when defining ") +
            c.label + ".";
        ASSERT_GE(e.message().size(), tail.size());
        EXPECT_EQ(e.message().substr(e.message().size() - tail.size()), tail);
        EXPECT_EQ(e.location(), pycompat::Value::list({pycompat::Value::dict(
                                    {{pycompat::Value("line"), pycompat::Value(6)},
                                     {pycompat::Value("column"), pycompat::Value(69)}})}));
      }
    }
  }
}

// A feature behind a RELATED that the request's typing has not reached when the keys are
// compared, or when an EXTEND reads the type of its base (its pass ended at an error
// elsewhere), is typed then: the error reported is the one of the request itself, in the
// feature that holds it, and a key of another type is refused by its real type, not as one
// of unknown type.
TEST(E2e, RelatedKeysTypedBeforeTheyAreCompared) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  const std::string lines =
      "WITH ORDER_ID := INPUT(BIGINT), LINE_ID := INPUT(BIGINT), LINES := INLINE_COLUMNS(id "
      "BIGINT BIND TO LINE_ID, order_id BIGINT, qty BIGINT, oid INT FROM CSV(id,order_id,qty,"
      "oid\n1,10,3,10\n2,10,4,10\n3,11,5,11)), L_ORDER := LINES[order_id], L_QTY := LINES[qty], ";
  const std::string bound =
      " FOR ORDER_ID := BIND_VALUES(ARRAY(10, 11)), NESTED LINE_ID := BIND_VALUES(ARRAY(1, 2, 3))";
  struct Case {
    const char* name;
    const char* body;
    LanguageEnum language;
    const char* error;
    const char* message;
  };
  const Case cases[] = {
      {"unnest of a looked-up array of scalars",
       "A := ARRAY_AGG(L_QTY) GROUP BY L_ORDER, T := RELATED(A VIA ORDER_ID), U := UNNEST(T) "
       "SELECT ORDER_ID, U",
       LanguageEnum::DUCKDB, "UNNEST-WRONG-TYPE-ARRAY",
       "UNNEST() requires ARRAY(ROW(...)) when defining feature U; got ARRAY<BIGINT>. Use ZIP() "
       "to build an array of rows from parallel arrays."},
      {"an aggregate the dialect lacks",
       "A := ARRAY_AGG(L_QTY) GROUP BY L_ORDER, T := RELATED(A VIA ORDER_ID), U := UNNEST(T) "
       "SELECT ORDER_ID, U",
       LanguageEnum::BIGQUERY, "FUNCTION-NOT-AVAILABLE_2",
       "ARRAY_AGG() is not supported with the BIGQUERY backend."},
      {"an aggregate the dialect lacks under an extend",
       "A := ARRAY_AGG(ROW(LINE_ID AS id)) GROUP BY L_ORDER, T := RELATED(A VIA ORDER_ID), "
       "W := EXTEND(T WITH L_QTY AS q VIA id BIND TO LINE_ID) SELECT ORDER_ID, W",
       LanguageEnum::BIGQUERY, "FUNCTION-NOT-AVAILABLE_2",
       "ARRAY_AGG() is not supported with the BIGQUERY backend."},
      {"a wrong argument type in the aggregated feature",
       "A := SUM(L_QTY || 'x') GROUP BY L_ORDER, T := RELATED(A VIA ORDER_ID) SELECT ORDER_ID, T",
       LanguageEnum::DUCKDB, "OPERATOR-CONCAT-INFIX-VARCHAR-REQUIRED",
       "String concatenation (`||`) requires both operands to be VARCHAR when defining unnamed "
       "feature defined with L_QTY || 'x'; got BIGINT || VARCHAR. Expected: VARCHAR || VARCHAR."},
      {"a wrong argument type in the bound key",
       "K := L_ORDER || 'x', A := SUM(L_QTY) GROUP BY K, T := RELATED(A VIA ORDER_ID) "
       "SELECT ORDER_ID, T",
       LanguageEnum::DUCKDB, "OPERATOR-CONCAT-INFIX-VARCHAR-REQUIRED",
       "String concatenation (`||`) requires both operands to be VARCHAR when defining feature "
       "K; got BIGINT || VARCHAR. Expected: VARCHAR || VARCHAR."},
      {"a field the bound key's row lacks",
       "K := LINES[nosuch], A := SUM(L_QTY) GROUP BY K, T := RELATED(A VIA ORDER_ID) "
       "SELECT ORDER_ID, T",
       LanguageEnum::DUCKDB, "FIELD-NOT-FOUND-FOR-EXTRACT-ONE",
       "No base row field matches 'NOSUCH' when defining feature K; expected one of: ['id', "
       "'order_id', 'qty', 'oid']."},
      {"a lookup of a feature of a wrong argument type",
       "Q := L_ORDER * 0 + ARRAY[1], T := RELATED(Q VIA ORDER_ID BIND TO L_ORDER) "
       "SELECT ORDER_ID, T",
       LanguageEnum::DUCKDB, "FUNCTION-SIGNATURE-UNKNOWN_2",
       "ADD() has no matching signature for the inferred argument types when defining feature "
       "Q; got ADD(BIGINT, ARRAY<BIGINT>). Expected one of: ADD(T, T) -> T or "
       "ADD(TIMESTAMP, INTERVAL) -> TIMESTAMP."},
      {"an unknown function in the aggregated feature",
       "A := SUM(NO_SUCH_FN(L_QTY)) GROUP BY L_ORDER, T := RELATED(A VIA ORDER_ID) "
       "SELECT ORDER_ID, T",
       LanguageEnum::DUCKDB, "MACRO-NOT-FOUND",
       "MACRO 'NO_SUCH_FN' is not defined when defining unnamed feature defined with "
       "\"NO_SUCH_FN\"(L_QTY)."},
      {"a key of another type beside an error after the lookup",
       "K := LINES[oid], A := ARRAY_AGG(L_QTY) GROUP BY K, T := RELATED(A VIA ORDER_ID), "
       "U := UNNEST(T) SELECT ORDER_ID, U",
       LanguageEnum::DUCKDB, "RELATED-BINDING-TYPE-MISMATCH",
       "RELATED() VIA ... requires exactly the same key type on both sides; EQUALS()-compatible "
       "coercions are not allowed. base ORDER_ID has type BIGINT but bound key K has type INT "
       "when defining feature T."},
  };
  for (const Case& c : cases) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(c.name) +
                   (emitter == SqlEmitter::JINJA ? " [template]" : " [tree]"));
      const lumora::e2e::Outcome outcome = lumora::e2e::compile_request(
          (lines + c.body + bound).c_str(), c.language, emitter, "default");
      ASSERT_EQ(outcome.error, c.error) << outcome.message;
      EXPECT_EQ(outcome.message, std::string(c.error) + ": " + c.message);
    }
  }
}

// A source read through a table binding takes the type held for it. When the request's
// typing ended at an error elsewhere (an entity-typed key in an arithmetic or a cast), the
// source is typed then, and the error reported is the one of the request itself.
// A RELATED joins its aggregate on the BIND TO key alone: an aggregate grouped by a key the
// bound key does not determine, over rows the FOR clause binds, would give an outer row one
// row per value of that key. It is refused, naming the aggregate, its GROUP BY keys and the
// bound key, on both emitters.
TEST(E2e, RelatedAggregateGroupedFinerThanItsKeyIsRefused) {
  const std::string orders =
      "WITH C := INPUT(BIGINT), O_C := INPUT(BIGINT), O_S := INPUT(VARCHAR), O_A := "
      "INPUT(BIGINT), ";
  const std::string bound =
      " FOR C := BIND_VALUES(ARRAY(1, 2)), NESTED (O_C, O_S, O_A) := BIND_VALUES(ARRAY(ROW(1, "
      "'F', 5), ROW(1, 'O', 7), ROW(2, 'F', 3))) ORDER BY C";
  const std::string lines =
      "WITH ORDER_ID := INPUT(BIGINT), LINE_ID := INPUT(BIGINT), LINES := INLINE_COLUMNS(id "
      "BIGINT BIND TO LINE_ID, order_id BIGINT, qty BIGINT FROM CSV(id,order_id,qty\n1,10,3\n"
      "2,10,4\n3,11,5)), L_ORDER := LINES[order_id], L_QTY := LINES[qty], ";
  const std::string lines_bound =
      " FOR ORDER_ID := BIND_VALUES(ARRAY(10, 11)), NESTED LINE_ID := BIND_VALUES(ARRAY(1, 2, 3))";
  const std::string advice = " that the FOR clause binds. Group the aggregate by ";
  struct Case {
    std::string query;
    std::string message;
  };
  const Case cases[] = {
      {orders +
           "S := SUM(O_A) GROUP BY (O_C, O_S), R := RELATED(S VIA C BIND TO O_C) "
           "SELECT C, R" +
           bound,
       "adds one value of S to each outer row, joined on the bound key O_C, but S groups by "
       "O_C, O_S, and O_C does not determine O_S, so an outer row would get one row for each "
       "O_S" +
           advice + "O_C"},
      {orders +
           "G := UPPER(O_S), S := SUM(O_A) GROUP BY (O_C, G), T := S * 2, "
           "R := RELATED(T VIA C BIND TO O_C) SELECT C, R" +
           bound,
       "adds one value of T to each outer row, joined on the bound key O_C, but T reads the "
       "aggregate S, which groups by O_C, G, and O_C does not determine G: G depends on O_S, so "
       "an outer row would get one row for each O_S" +
           advice + "O_C"},
      {lines +
           "Q := SUM(L_QTY) GROUP BY (L_ORDER, L_QTY), R := RELATED(Q VIA ORDER_ID BIND TO "
           "L_ORDER) SELECT ORDER_ID, R" +
           lines_bound,
       "adds one value of Q to each outer row, joined on the bound key L_ORDER, but Q groups by "
       "L_ORDER, L_QTY, and L_ORDER does not determine L_QTY: L_QTY depends on LINE_ID, so an "
       "outer row would get one row for each LINE_ID" +
           advice + "L_ORDER"},
  };
  for (const Case& c : cases) {
    for (const auto emitter :
         {lumora::shared::SqlEmitter::SQLGLOT, lumora::shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(c.query + " " + std::string(lumora::shared::enum_value(emitter)));
      const lumora::e2e::Outcome outcome = lumora::e2e::compile_request(
          c.query.c_str(), lumora::shared::LanguageEnum::DUCKDB, emitter, "default");
      ASSERT_EQ(outcome.error, "RELATED-GROUP-BY-NOT-BOUND-BY-KEY") << outcome.message;
      EXPECT_EQ(outcome.message,
                "RELATED-GROUP-BY-NOT-BOUND-BY-KEY: RELATED() VIA ... " + c.message +
                    ", or bind every GROUP BY key with EXTEND() VIA ... BIND TO ..., when "
                    "defining feature R.");
    }
  }
}

TEST(E2e, TableBoundSourcesTypedBeforeTheirTypesAreRead) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  const std::string source =
      "WITH CUSTOMER := ENTITY(), ID := INPUT(BIGINT#CUSTOMER), S := EXTERNAL_COLUMNS(id "
      "BIGINT BIND TO ID, name VARCHAR FROM SQL(SELECT 2 AS id, 'x' AS name)), N := S[name] ";
  const char* const add_message =
      "Function ADD() does not support entity annotations in its parameter 'expr1' when "
      "defining feature Z. Check your usage of this function or remove the annotation with "
      "UNSAFE_CAST().";
  const char* const cast_message =
      "Changing or removing an entity annotation on CAST requires UNSAFE_CAST() when defining "
      "feature Z; source entity is 'CUSTOMER'.";
  struct Case {
    const char* name;
    const char* body;
    const char* error;
    const char* message;
  };
  const Case cases[] = {
      {"arithmetic over a keyset binding", "SELECT ID, N, ID + 0 AS Z FOR (ID) := @BIND_KEYSET(S)",
       "ANNOTATIONS-NOT-ALLOWED", add_message},
      {"cast over a keyset binding",
       "SELECT ID, N, CAST(ID AS BIGINT) AS Z FOR (ID) := @BIND_KEYSET(S)",
       "CHANGE-ENTITY-TYPE-NEEDS-UNSAFE", cast_message},
      {"arithmetic over bound values", "SELECT ID, N, ID + 0 AS Z FOR ID := BIND_VALUES(ARRAY(2))",
       "ANNOTATIONS-NOT-ALLOWED", add_message},
  };
  for (const Case& c : cases) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(c.name) +
                   (emitter == SqlEmitter::JINJA ? " [template]" : " [tree]"));
      const lumora::e2e::Outcome outcome = lumora::e2e::compile_request(
          (source + c.body).c_str(), LanguageEnum::DUCKDB, emitter, "default");
      ASSERT_EQ(outcome.error, c.error) << outcome.message;
      EXPECT_EQ(outcome.message, std::string(c.error) + ": " + c.message);
    }
  }
}

// With the debug records kept, the tree road still writes the inner query of a RELATED
// stage for its record.
TEST(E2e, RelatedInnerQueryTextIsRecordedWhenRecordsAreKept) {
  lumora::shared::reset_context_vars();
  lumora::shared::set_user_context(lumora::shared::IdentityCtx{"e2e", "local", pycompat::Value()});
  const pycompat::Value response = lumora::orchestrator::query_lu_helper(
      {.query = "WITH K := INPUT(BIGINT), NAME := K * 10, K2 := K + 1, "
                "T := RELATED(NAME VIA K2) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2))",
       .language = lumora::shared::LanguageEnum::DUCKDB,
       .emitter = lumora::shared::SqlEmitter::SQLGLOT,
       .debug = "debug",
       .reference = "default"});
  const pycompat::Value* record = lumora::testing_support::default_answer(response)->as_dict().find(
      "related_fetch_sql_query_result");
  ASSERT_NE(record, nullptr);
  const pycompat::Value* sql = record->as_dict().find("query_sql");
  ASSERT_TRUE(sql != nullptr && sql->is_str());
  EXPECT_NE(sql->as_str().find("AS \"NAME\""), std::string::npos) << sql->as_str();
}

// No BigQuery or DataFusion engine runs here: these texts go to the parser check, and the
// test also reads the text for what the parser takes but the dialect reads otherwise (a
// double-quoted name is a string on BigQuery). Each case is compiled on both roads unless it
// names one; a case with an error expects that code on the road(s) it names.
TEST(DialectArrayForms, FollowTheDialectOnBothRoads) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  struct Case {
    const char* name;
    const char* query;
    LanguageEnum language;
    std::optional<SqlEmitter> only;
    const char* error;              // expected code, or none for SQL
    const char* absent;             // text the SQL must not hold
    const char* present = nullptr;  // text the SQL must hold
    const char* message = nullptr;  // expected message of the error, when checked
  };
  // EXTEND ... ON over an array of rows whose field name holds "#", which starts a comment
  // on BigQuery: the source that rebuilds the base row reads the unnested column quoted.
  constexpr const char* kExtendOnHashField =
      "WITH ORDER_ID := INPUT(BIGINT), ORDERS := EXTERNAL_COLUMNS(id BIGINT BIND TO ORDER_ID, "
      "status VARCHAR FROM TABLE(orders)), O_STATUS := ORDERS[status], A := ARRAY[ROW('F' AS "
      "\"s#t\")], W := EXTEND(A WITH COUNT(*) AS n ON O_STATUS = BASE[\"s#t\"]) SELECT W FOR "
      "NESTED ORDER_ID := BIND_COLUMNS(id FROM TABLE(orders))";
  // ZIP spreads the fields of a row and of an array of rows; TRANSFORM unnests the rows into
  // columns named after their fields and packs its result rows under the inner query's names.
  constexpr const char* kZipHashFields =
      "SELECT ZIP(ARRAY[ROW(1 AS \"a#b\", 2 AS c)], ROW(3 AS \"d#e\") AS r, ARRAY[3] AS d) AS z";
  constexpr const char* kTransformHashFields =
      "SELECT ARRAY[ROW(1 AS \"a#b\", 2 AS c), ROW(3 AS \"a#b\", 4 AS c)].TRANSFORM(SELECT "
      "SUM(c) AS s, MAX(\"a#b\") AS \"m#x\") AS t";
  constexpr const char* kUnwrapHashField = "WITH R := ROW(4 AS \"a#b\") SELECT UNWRAP(R) AS u";
  constexpr const char* kTransformHashBase =
      "WITH \"R#S\" := ARRAY[ROW(1 AS a), ROW(3 AS a)] SELECT \"R#S\".TRANSFORM(SELECT SUM(a) AS "
      "s) AS t";
  constexpr const char* kEpochSlice =
      "WITH T := TIMESTAMP '2024-03-15 10:00:00.123456' SELECT SLICE(ARRAY(TO_UNIXTIME(T)), 1) AS "
      "s";
  constexpr const char* kEpochConcat =
      "WITH T := TIMESTAMP '2024-03-15 10:00:00.123456' "
      "SELECT ARRAY_CONCAT(ARRAY(TO_UNIXTIME(T)), ARRAY(TO_UNIXTIME(T))) AS c";
  constexpr const char* kPastCapCompare =
      "WITH BIG := CAST('12345678901234567890' AS DECIMAL(38,0)), C := CAST(1 AS DECIMAL(38,37)) "
      "SELECT BIG > C AS g, BIG IN (C) AS i, BIG BETWEEN C AND C AS b";
  constexpr const char* kPastCapRemainder =
      "WITH BIG := CAST('12345678901234567890' AS DECIMAL(38,0)), C := CAST(7 AS DECIMAL(38,37)) "
      "SELECT MOD(BIG, C) AS m";
  const Case cases[] = {
      // DECIMAL(38, 0) beside DECIMAL(38, 37) is compared in DECIMAL(38, 37) on Trino and
      // DataFusion as on DuckDB, and the larger value is brought there by a TRY_CAST; BigQuery's
      // BIGNUMERIC holds both, and its comparisons stay as they are.
      {"trino comparisons past the decimal cap", kPastCapCompare, LanguageEnum::TRINO, std::nullopt,
       nullptr, " IN (", "ELSE TRY_CAST(\"BIG\" AS DECIMAL(38, 37)) > \"C\""},
      {"datafusion comparisons past the decimal cap", kPastCapCompare, LanguageEnum::DATAFUSION,
       std::nullopt, nullptr, " in (", "else try_cast(\"big\" as decimal(38, 37)) > \"c\""},
      {"bigquery comparisons past the decimal cap", kPastCapCompare, LanguageEnum::BIGQUERY,
       std::nullopt, nullptr, "SAFE_CAST", "`BIG` IN (`C`)"},
      // BigQuery's remainder of the two BIGNUMERICs is exact: casting the dividend to
      // BIGNUMERIC(38, 37) refused 12345678901234567890.
      {"bigquery remainder past the decimal cap", kPastCapRemainder, LanguageEnum::BIGQUERY,
       std::nullopt, nullptr, "CAST(`BIG` AS BIGNUMERIC(38, 37))"},
      {"trino remainder past the decimal cap", kPastCapRemainder, LanguageEnum::TRINO, std::nullopt,
       nullptr, nullptr, "TRY_CAST(TRY_CAST(\"C\" AS DECIMAL(38, 0)) AS DECIMAL(38, 37)) = \"C\""},
      // TO_UNIXTIME's seconds are each database's DOUBLE: a cast to the reported type writes
      // them so, not as the bare DECIMAL (Trino's DECIMAL(38, 0) dropped the fraction).
      {"trino epoch seconds in a cast", kEpochSlice, LanguageEnum::TRINO, std::nullopt, nullptr,
       "DECIMAL", "AS ARRAY(DOUBLE)"},
      {"bigquery epoch seconds in a cast", kEpochConcat, LanguageEnum::BIGQUERY, std::nullopt,
       nullptr, "NUMERIC", "AS ARRAY<FLOAT64>"},
      {"datafusion epoch seconds in a cast", kEpochSlice, LanguageEnum::DATAFUSION, std::nullopt,
       nullptr, "decimal", "as array<double>"},
      // The TRANSFORM source reads the array's row fields by name, on both roads.
      {"bigquery transform over rows",
       "SELECT ARRAY[ROW(1 AS a, 2 AS b), ROW(3 AS a, 4 AS b)]"
       ".TRANSFORM(SELECT SUM(a) AS s) AS t",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, "\""},
      {"bigquery transform over zipped arrays",
       "SELECT ZIP(ARRAY[1, 2] AS a, ARRAY[3, 4] AS b).TRANSFORM(SELECT SUM(a) AS s) AS t",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, "\""},
      {"bigquery transform over rows, tree road",
       "SELECT ARRAY[ROW(1 AS a, 2 AS b), ROW(3 AS a, 4 AS b)].TRANSFORM(SELECT SUM(a) AS s) AS t",
       LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT, nullptr, "\"", "st.`a` AS `a`"},
      // BIND_VALUES of rows reads each field of the unnested row by its name (BigQuery spreads
      // an unnamed UNNEST of rows into columns named after the fields, not field_1, ...); one
      // bound row feature is rebuilt under its own field names, on both roads.
      {"bigquery bind values of rows",
       "WITH A := INPUT(BIGINT), B := INPUT(VARCHAR) SELECT A, B FOR (A, B) := "
       "BIND_VALUES(ARRAY[ROW(1 AS \"a#b\", 'x' AS c), ROW(2 AS \"a#b\", 'y' AS c)])",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, "field_1",
       "SELECT _lu_row.`A#B` AS `A`, _lu_row.`C` AS `B` FROM UNNEST("},
      {"bigquery bind values of unnamed rows",
       "WITH A := INPUT(BIGINT), B := INPUT(VARCHAR) SELECT A, B FOR (A, B) := "
       "BIND_VALUES(ARRAY(ROW(1, 'x'), ROW(2, 'y')))",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr,
       "SELECT _lu_row.`field_1` AS `A`, _lu_row.`field_2` AS `B` FROM UNNEST("},
      {"bigquery bind values of rows into one row feature",
       "WITH R := INPUT(ROW(id BIGINT, label VARCHAR)) SELECT R FOR R := "
       "BIND_VALUES(ARRAY[ROW(1 AS x, 'a' AS y), ROW(2 AS x, 'b' AS y)])",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr,
       "SELECT STRUCT(_lu_row.`X` AS `id`, _lu_row.`Y` AS `label`) AS `R` FROM UNNEST("},
      {"bigquery bind values of rows holding an array of rows",
       "WITH K := INPUT(BIGINT), PAY := INPUT(ARRAY(ROW(amount BIGINT))) SELECT K, PAY FOR (K, "
       "PAY) := BIND_VALUES(ARRAY[ROW(1 AS k, ARRAY[ROW(5 AS amount)] AS pay)])",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, "field_1",
       "_lu_row.`PAY` AS `PAY` FROM UNNEST("},
      {"bigquery bind values of rows, tree road",
       "WITH A := INPUT(BIGINT), B := INPUT(VARCHAR) SELECT A, B FOR (A, B) := "
       "BIND_VALUES(ARRAY[ROW(1 AS \"a#b\", 'x' AS c), ROW(2 AS \"a#b\", 'y' AS c)])",
       LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT, nullptr, "field_1",
       "_lu_row.`A#B` AS `A`,\n    _lu_row.`C` AS `B`\n  FROM UNNEST("},
      {"bigquery bind values of rows into one row feature, tree road",
       "WITH R := INPUT(ROW(id BIGINT, label VARCHAR)) SELECT R FOR R := "
       "BIND_VALUES(ARRAY[ROW(1 AS x, 'a' AS y), ROW(2 AS x, 'b' AS y)])",
       LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT, nullptr, nullptr,
       "STRUCT(_lu_row.`X` AS id, _lu_row.`Y` AS label) AS `R`"},
      // ZIP walks the positions in a subquery ordered by its offset (an array subquery has
      // no order of its own); a shorter array pads with NULL. The tree road spreads a row
      // array's fields and keeps a scalar, as the feature's row type has them.
      {"bigquery zip of two lengths", "SELECT ZIP(ARRAY[1, 2] AS a, ARRAY[3, 4, 5] AS b) AS z",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "\"", "ORDER BY"},
      // A NULL array counts as empty, so the other arrays still give their rows (BigQuery's
      // GREATEST is NULL once any length is).
      {"bigquery zip beside a NULL array",
       "WITH A := ARRAY[1, 2, 3], B := CAST(NULL AS ARRAY(BIGINT)) SELECT ZIP(A, B AS b) AS z",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, nullptr, "COALESCE(ARRAY_LENGTH(`B`), 0)"},
      {"bigquery zip of rows, an array and a scalar",
       "SELECT ZIP(ARRAY[ROW(1 AS a, 2 AS b)], ARRAY[3] AS c, 5 AS d) AS z", LanguageEnum::BIGQUERY,
       SqlEmitter::SQLGLOT, nullptr, "\""},
      // BigQuery names are case-insensitive: an argument read inside a template's subquery
      // (after its FROM has named the loop) reads the feature, not a loop of the same name.
      {"bigquery remove of an element named like the loop",
       "WITH X := 2, A := ARRAY[1, 2, 3] SELECT ARRAY_REMOVE(A, X) AS r", LanguageEnum::BIGQUERY,
       SqlEmitter::JINJA, nullptr, nullptr, "_lu_x != `X`"},
      {"bigquery intersect with an array named like the loop",
       "WITH X := ARRAY[2, 3], A := ARRAY[1, 2, 3] SELECT ARRAY_INTERSECT(A, X) AS r",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "_lu_x IN UNNEST(`X`)"},
      {"bigquery position of an element named like the loop",
       "WITH X := 2, \"OFFSET\" := 1, A := ARRAY[1, 2, 3] SELECT ARRAY_POSITION(A, X) AS r",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr,
       "_lu_e IS NOT DISTINCT FROM `X`"},
      {"bigquery lookup of a key named like the loop",
       "WITH KEY := 'b', IDX := ARRAY[10, 20], A := ARRAY['a', 'b'] SELECT ARRAY_LOOKUP(KEY, A, "
       "IDX) AS r",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "`IDX`[OFFSET(_lu_idx)]"},
      {"bigquery elements at positions of a list named like the loop",
       "WITH POS := ARRAY[5, 6, 7], P := ARRAY[1, 3] SELECT ELEMENTS_AT_POS(POS, P) AS r",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "UNNEST(`POS`) AS _lu_e"},
      {"bigquery dot product of arrays named like the loop",
       "WITH A1 := ARRAY[1.0E0, 2.0E0], O1 := ARRAY[3.0E0, 4.0E0] SELECT DOT_PRODUCT(A1, O1) AS r",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "JOIN UNNEST(`O1`) AS _lu_a2"},
      {"bigquery normalize of an array named like the loop",
       "WITH ELEMENT := ARRAY[1.0E0, 3.0E0] SELECT NORMALIZE(ELEMENT) AS r", LanguageEnum::BIGQUERY,
       SqlEmitter::JINJA, nullptr, nullptr, "UNNEST(`ELEMENT`) AS _lu_e)"},
      // An array subquery gives its elements in no set order unless it orders them.
      {"bigquery normalize keeps the order of the elements",
       "WITH A := ARRAY[1.0E0, 3.0E0] SELECT NORMALIZE(A) AS r", LanguageEnum::BIGQUERY,
       SqlEmitter::JINJA, nullptr, nullptr, "ORDER BY _lu_offset"},
      // So does every other array rebuilt from UNNEST, and every aggregate or first match
      // that reads the elements in their order: each orders by the offset it walks.
      {"bigquery carry keeps the order of the rows",
       "WITH RS := ARRAY[ROW(2 AS a), ROW(1 AS a)] SELECT RS -> CARRY(5 AS n) AS r",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr,
       "WITH OFFSET AS _lu_base_pos ORDER BY _lu_base_pos)"},
      {"bigquery fields of an extended array of rows keep the order of the rows",
       "WITH C := INPUT(BIGINT), D := C * 10, O := ARRAY[ROW(1 AS id, 8 AS k), ROW(2 AS id, 9 AS "
       "k)], W := EXTEND(O WITH D AS tenfold VIA k BIND TO C) SELECT W",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, nullptr, "WITH OFFSET AS _lu_pos"},
      {"bigquery unwrap of an array of rows keeps the order of the rows",
       "WITH RS := ARRAY[ROW(2 AS a), ROW(1 AS a)] SELECT UNWRAP(RS) AS r", LanguageEnum::BIGQUERY,
       std::nullopt, nullptr, nullptr, "WITH OFFSET AS _lu_pos ORDER BY _lu_pos)"},
      {"bigquery transform keeps the order of the rows",
       "WITH RS := ARRAY[ROW(3 AS a), ROW(1 AS a), ROW(2 AS a)] SELECT RS.TRANSFORM(SELECT a + 1 "
       "AS b) AS t",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "ORDER BY `XORD`)"},
      {"bigquery repeat keeps its positions in order", "SELECT REPEAT(7, 3) AS r",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "AS _lu_n ORDER BY _lu_n)"},
      {"bigquery json keys keep their order",
       "SELECT JSON_KEYS(JSON_PARSE('{\"b\": 1, \"a\": 2}')) AS r", LanguageEnum::BIGQUERY,
       SqlEmitter::JINJA, nullptr, nullptr, "WITH OFFSET AS _lu_pos ORDER BY _lu_pos)"},
      {"bigquery contains sequence compares the elements at their offsets",
       "SELECT CONTAINS_SEQUENCE(ARRAY[1, 2, 3], ARRAY[2, 3]) AS r", LanguageEnum::BIGQUERY,
       SqlEmitter::JINJA, nullptr, nullptr, "[SAFE_OFFSET(_lu_i + _lu_j)] IS DISTINCT FROM _lu_x"},
      {"bigquery lookup takes the first matching key",
       "SELECT ARRAY_LOOKUP('b', ARRAY['b', 'b'], ARRAY[10, 20]) AS r", LanguageEnum::BIGQUERY,
       SqlEmitter::JINJA, nullptr, nullptr, "ORDER BY _lu_idx"},
      {"bigquery zip of an array and a scalar named like the loop",
       "WITH POS := ARRAY[1, 2], ARR1 := 5 SELECT ZIP(POS AS a, ARR1 AS b) AS z",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, "AS arr1", "AS _lu_pos"},
      // BigQuery has no ROW constructor: EXTEND ... ON builds the base row its inner query
      // reads and the widened row as STRUCTs on both roads, over a row and over an array.
      {"bigquery extend on over a row builds structs",
       "WITH CUSTOMERS := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMERS), ORDER_ID := "
       "INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, customer BIGINT, "
       "amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7)), O_CUST := "
       "ORDERS[customer], O_AMT := ORDERS[amount], O := ROW(CUSTOMER_ID AS cid), W := EXTEND(O "
       "WITH SUM(O_AMT) AS paid ON O_CUST = CUSTOMER_ID) SELECT CUSTOMER_ID, W FOR CUSTOMER_ID "
       ":= BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11))",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "ROW(", "STRUCT("},
      {"bigquery extend on over an array builds structs",
       "WITH ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
       "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7)), O_CUST "
       ":= ORDERS[customer], O_AMT := ORDERS[amount], O := ARRAY[ROW(1 AS cid), ROW(2 AS cid)], "
       "W := EXTEND(O WITH SUM(O_AMT) AS paid ON O_CUST = BASE[cid]) SELECT W FOR NESTED "
       "ORDER_ID := BIND_VALUES(ARRAY(10, 11))",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "ROW(", ") AS base_row"},
      // DataFusion's array_slice reads a start below 1 from the end again: a start before the
      // first element is raised to the first, on both roads (the template wrote slice(...),
      // which DataFusion does not have); a start written as a number is counted from the end
      // as the SQL is written.
      {"datafusion slice starting before the array",
       "WITH I := ARRAY[10, 20, 30] SELECT SLICE(I, -4, 2) AS r", LanguageEnum::DATAFUSION,
       std::nullopt, nullptr, "slice(\"i\", -4, 2)", "greatest(1, cardinality(\"i\") - 3)"},
      // Its array_slice reads an end below 1 from the end again too: a backward run stops at
      // the first element, on both roads (its end raised to 1, with no CASE on a step written
      // as a number), and a forward one keeps the end it wrote.
      {"datafusion backward slice past the first element",
       "WITH I := ARRAY[10, 20, 30] SELECT SLICE(I, 2, 5, -1) AS r, SLICE_END(I, 3, -9, -1) AS s",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "when -1 < 0",
       "greatest(1, cardinality(\"i\") - 8)"},
      {"datafusion forward slice keeps its end",
       "WITH I := ARRAY[10, 20, 30] SELECT SLICE(I, 1, 2, 3) AS r", LanguageEnum::DATAFUSION,
       std::nullopt, nullptr, "when 3 < 0", "array_slice("},
      // Trino's GREATEST is NULL once any length is and its SEQUENCE(1, 0) counts down: a
      // NULL array counts as empty, and no array holding an element walks no position.
      {"trino zip with a null array",
       "WITH A := ARRAY[1, 2], B := NULL::BIGINT[] SELECT ZIP(A AS a, B AS b) AS z",
       LanguageEnum::TRINO, std::nullopt, nullptr, "SEQUENCE(1,",
       "GREATEST(COALESCE(CARDINALITY(\"A\"), 0), COALESCE(CARDINALITY(\"B\"), 0))"},
      {"trino zip of empty arrays", "SELECT ZIP(ARRAY[]::BIGINT[] AS a) AS z", LanguageEnum::TRINO,
       std::nullopt, nullptr, "SEQUENCE(1,", "ARRAY_REMOVE(SEQUENCE(0, "},
      // Trino names are case-insensitive even quoted: the position of its walk is no i,
      // which would hide an array I.
      {"trino zip of an array named like the lambda",
       "WITH I := ARRAY[1, 2], J := ARRAY[ROW(3 AS c)] SELECT ZIP(I AS a, J) AS z",
       LanguageEnum::TRINO, std::nullopt, nullptr, "\"I\", i)", "element_at(\"I\", _lu_i)"},
      // So NORMALIZE's and CARRY's element, the positions that SLICE, SLICE_END, ARRAY_MERGE
      // and ELEMENTS_AT_POS walk and SEQUENCE's values are no x or i, which would hide a
      // feature X or I read inside.
      {"trino normalize of an array named like the lambda",
       "WITH X := ARRAY[1.0E0, 3.0E0] SELECT NORMALIZE(X) AS r", LanguageEnum::TRINO, std::nullopt,
       nullptr, nullptr, "_lu_x -> CAST(_lu_x AS DOUBLE) / "},
      {"trino carry of a feature named like the lambda",
       "WITH X := 7, RS := ARRAY[ROW(1 AS a)] SELECT RS -> CARRY(X) AS r", LanguageEnum::TRINO,
       std::nullopt, nullptr, nullptr, "_lu_x[1], \"X\""},
      {"trino stepped slice of an array named like the lambda",
       "WITH I := ARRAY[1, 2, 3, 4, 5] SELECT SLICE(I, 1, 4, 2) AS r", LanguageEnum::TRINO,
       std::nullopt, nullptr, nullptr, "_lu_i -> "},
      {"trino stepped slice to an end of an array named like the lambda",
       "WITH I := ARRAY[1, 2, 3, 4, 5] SELECT SLICE_END(I, 1, 4, 2) AS r", LanguageEnum::TRINO,
       std::nullopt, nullptr, nullptr, "_lu_i -> "},
      {"trino sequence between features named like the lambdas",
       "WITH X := 2, I := 10 SELECT SEQUENCE(X, I, 3) AS r", LanguageEnum::TRINO, std::nullopt,
       nullptr, nullptr, "_lu_x -> \"X\" + _lu_x * 3"},
      {"trino interval sequence between features named like the lambda",
       "WITH ACC := DATE '2020-01-01', I := DATE '2020-03-01' SELECT SEQUENCE(ACC, I, INTERVAL "
       "'1 month') AS r",
       LanguageEnum::TRINO, SqlEmitter::SQLGLOT, nullptr, nullptr, "(_lu_acc, _lu_i) -> IF("},
      {"trino elements at positions of a list named like the lambda",
       "WITH I := ARRAY[5, 6, 7] SELECT ELEMENTS_AT_POS(I, ARRAY[1, 3]) AS r", LanguageEnum::TRINO,
       std::nullopt, nullptr, nullptr, "\"I\", _lu_i)"},
      {"trino merge of arrays of rows named like the lambda",
       "WITH I := ARRAY[ROW(1 AS a)], O := ARRAY[ROW(2 AS b)] SELECT ARRAY_MERGE(I, O) AS r",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr, "_lu_i -> "},
      {"trino enumeration of an array named like the lambda",
       "WITH I := ARRAY[10, 20] SELECT ARRAY_ENUMERATE(I) AS r", LanguageEnum::TRINO,
       SqlEmitter::SQLGLOT, nullptr, "\"I\", i)", "ELEMENT_AT(\"I\", _lu_i)"},
      {"trino activity bitmap of a reference day named like the fold's day",
       "WITH DATE := DATE '2025-01-20' SELECT TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20'], DATE) AS "
       "b",
       LanguageEnum::TRINO, std::nullopt, nullptr, "(acc, date)", "(_lu_acc, _lu_day) ->"},
      {"trino date difference in a unit held by a feature",
       "WITH U := 'month', A := DATE '2024-03-22', B := DATE '2024-01-15' "
       "SELECT DATE_DIFF(A, B, U) AS r",
       LanguageEnum::TRINO, std::nullopt, nullptr, "DATE_DIFF('U'", nullptr},
      // BigQuery takes these units only as words: a unit held by a feature is written as the
      // word it holds, as a literal unit is.
      {"bigquery date difference in months held by a feature",
       "WITH U := 'MONTH', A := DATE '2024-03-22', B := DATE '2024-01-15' "
       "SELECT DATE_DIFF(A, B, U) AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, nullptr, "DATE_DIFF(`A`, `B`, MONTH)"},
      {"bigquery date difference in weeks held by a feature",
       "WITH U := 'week', A := DATE '2024-03-22', B := DATE '2024-01-15' "
       "SELECT DATE_DIFF(A, B, U) AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, nullptr, "DIV(DATE_DIFF(`A`, `B`, DAY), 7)"},
      {"bigquery date difference in hours held by a feature",
       "WITH U := 'hour', A := DATE '2024-03-22', B := DATE '2024-01-15' "
       "SELECT DATE_DIFF(A, B, U) AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, nullptr,
       "DATETIME_DIFF(CAST(`A` AS DATETIME), CAST(`B` AS DATETIME), HOUR)"},
      {"bigquery date addition in months held by a feature",
       "WITH U := 'month', B := DATE '2024-01-15' SELECT DATE_ADD(B, U, 2) AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, nullptr, "DATE_ADD(`B`, INTERVAL 2 MONTH)"},
      {"bigquery date subtraction in hours held by a feature",
       "WITH U := 'HOUR', A := DATE '2024-03-22', B := DATE '2024-01-15' "
       "SELECT DATE_SUBTRACT(A, B, U) AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, nullptr,
       "TIMESTAMP_DIFF(CAST(`A` AS TIMESTAMP), CAST(`B` AS TIMESTAMP), HOUR)"},
      // TIMESTAMP_DIFF takes no part longer than a day: complete weeks are whole sevens of
      // the complete days, and months, quarters and years are counted from complete months.
      {"bigquery date subtraction in weeks",
       "WITH A := TIMESTAMP '2024-03-22 10:00:00', B := DATE '2024-01-15' "
       "SELECT DATE_SUBTRACT(A, B, 'week') AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, nullptr,
       "DIV(TIMESTAMP_DIFF(CAST(`A` AS TIMESTAMP), CAST(`B` AS TIMESTAMP), DAY), 7)"},
      {"bigquery date subtraction in months held by a feature",
       "WITH U := 'month', A := TIMESTAMP '2024-03-22 10:00:00', B := DATE '2024-01-15' "
       "SELECT DATE_SUBTRACT(A, B, U) AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "TIMESTAMP_DIFF",
       "EXTRACT(MONTH FROM CAST(`B` AS DATETIME))"},
      {"bigquery date subtraction in quarters",
       "WITH A := DATE '2024-03-22', B := DATE '2023-01-15' "
       "SELECT DATE_SUBTRACT(A, B, 'quarter') AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "TIMESTAMP_DIFF",
       "EXTRACT(MONTH FROM CAST(`B` AS DATETIME))"},
      {"bigquery date subtraction in years",
       "WITH A := DATE '2024-03-22', B := DATE '2021-01-15' "
       "SELECT DATE_SUBTRACT(A, B, 'YEAR') AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "TIMESTAMP_DIFF",
       "EXTRACT(YEAR FROM CAST(`B` AS DATETIME))"},
      {"bigquery date truncation to weeks held by a feature",
       "WITH U := 'week', A := DATE '2024-03-22' SELECT DATE_TRUNC(A, U) AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "date_trunc(", "DATE_TRUNC(`A`, ISOWEEK)"},
      {"bigquery date truncation to a unit read at run time",
       "WITH V := INPUT(VARCHAR), A := DATE '2024-03-22' SELECT DATE_TRUNC(A, V) AS r "
       "FOR V := BIND_VALUE('day')",
       LanguageEnum::BIGQUERY, std::nullopt, "DATE-TRUNC-UNIT-NOT-SUPPORTED-DYNAMIC", nullptr},
      {"trino index of an array named like the position column",
       "WITH IDX := ARRAY[ROW(1 AS k)] SELECT INDEX_UNIQUE(IDX BY k) AS r", LanguageEnum::TRINO,
       std::nullopt, nullptr, "\"IDX\", idx", "\"IDX\", _lu_x -> _lu_x."},
      {"bigquery date sequence from a start named like the loop",
       "WITH STEP := TIMESTAMP '2020-01-01 00:00:00' SELECT DATE_SEQUENCE(STEP, INTERVAL '1 day', "
       "3) AS r",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "AS _lu_step"},
      // ARRAY_AVG is a DOUBLE: the mean of a NUMERIC array is taken over FLOAT64 elements on
      // both roads, where BigQuery's AVG would answer a NUMERIC.
      {"bigquery mean of a decimal array",
       "WITH A := ARRAY[CAST(1.5 AS DECIMAL(10,2)), CAST(2.25 AS DECIMAL(10,2))] "
       "SELECT ARRAY_AVG(A) AS r",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, "AVG(x)", "AVG(CAST(x AS FLOAT64))"},
      // BigQuery has no TO_BASE: both roads write FORMAT and the joined bits, the delimiter of
      // STRING_AGG before its ordering.
      {"bigquery to base", "WITH N := 5 SELECT TO_BASE(N, 2) AS b, TO_BASE(N, 16) AS h",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "TO_BASE(", "'' ORDER BY _lu_n DESC"},
      {"bigquery base 2 of a number named like the loop", "WITH N := 5 SELECT TO_BASE(N, 2) AS b",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "AS _lu_n WHERE"},
      // BigQuery has no slice function: both roads read the elements of the walk from the
      // unnested array with their offsets, where both refused SLICE and SLICE_END.
      {"bigquery stepped slice", "WITH I := ARRAY[1, 2, 3, 4, 5] SELECT SLICE(I, 1, 4, 2) AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "SLICE(", "WITH OFFSET AS _lu_o"},
      {"bigquery slice to an end", "WITH I := ARRAY[1, 2, 3, 4, 5] SELECT I[2:3] AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "SLICE(", "WITH OFFSET AS _lu_o"},
      {"bigquery merge of arrays of rows named like the loop",
       "WITH I := ARRAY[ROW(1 AS a)], O := ARRAY[ROW(2 AS b)] SELECT ARRAY_MERGE(I, O) AS r",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "AS _lu_i LEFT JOIN"},
      // Field names that are no plain word (one holding # or a blank, a keyword) are quoted
      // identifiers; a NULL array merges as empty, as DuckDB's GREATEST skips its length.
      {"bigquery merge of rows whose field names are no plain words",
       "WITH I := ARRAY[ROW(1 AS \"select\")], O := ARRAY[ROW(2 AS \"b#c\"), ROW(3 AS \"b#c\")] "
       "SELECT ARRAY_MERGE(I, O) AS r",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "_lu_a1.`B#C`"},
      {"bigquery merge beside a NULL array",
       "WITH I := ARRAY[ROW(1 AS a)], O := CAST(NULL AS ARRAY(ROW(b BIGINT))) SELECT "
       "ARRAY_MERGE(I, O) AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, nullptr, "COALESCE(ARRAY_LENGTH(`O`), 0)"},
      {"bigquery merge of rows whose field names are no plain words on the tree road",
       "WITH I := ARRAY[ROW(1 AS \"select\")], O := ARRAY[ROW(2 AS \"b#c\"), ROW(3 AS \"b#c\")] "
       "SELECT ARRAY_MERGE(I, O) AS r",
       LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT, nullptr, nullptr, "_lu_a1.`b#c`"},
      {"bigquery carry into rows whose field names are no plain words",
       "WITH RS := ARRAY[ROW(1 AS \"a#b\", 2 AS \"select\")] SELECT RS -> CARRY(5 AS \"n m\") AS r",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "_lu_base_row.`A#B`"},
      // ARRAY(SELECT ...) over a NULL array is empty on BigQuery; a NULL base carries to NULL.
      {"bigquery carry of a NULL base",
       "WITH RS := CAST(NULL AS ARRAY(ROW(a BIGINT))) SELECT RS -> CARRY(5 AS n) AS r",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr,
       "CASE WHEN `RS` IS NULL THEN NULL ELSE ARRAY(SELECT AS STRUCT"},
      {"bigquery carry of a feature named like the loop",
       "WITH BASE_ROW := 7, RS := ARRAY[ROW(1 AS a)] SELECT RS -> CARRY(BASE_ROW) AS r",
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "AS _lu_base_row WITH"},
      // Field names that are no plain word: Trino's UNNEST names its columns t(...) quoted, and
      // the EXTEND ... ON source of each dialect reads them quoted.
      {"trino unnest of rows whose field name holds a hash",
       "WITH U := UNNEST(ARRAY[ROW(2 AS \"a#b\", 3 AS c)]) SELECT U", LanguageEnum::TRINO,
       std::nullopt, nullptr, "(A#B"},
      {"trino extend on over rows whose field name holds a hash", kExtendOnHashField,
       LanguageEnum::TRINO, std::nullopt, nullptr, "(S#T"},
      {"bigquery extend on over rows whose field name holds a hash", kExtendOnHashField,
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, nullptr},
      {"datafusion extend on over rows whose field name holds a hash", kExtendOnHashField,
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, nullptr},
      // The templates of ZIP and TRANSFORM write those field names quoted.
      {"trino zip of rows whose field names hold a hash", kZipHashFields, LanguageEnum::TRINO,
       SqlEmitter::JINJA, nullptr, nullptr, "i).\"A#B\")"},
      {"bigquery zip of rows whose field names hold a hash", kZipHashFields, LanguageEnum::BIGQUERY,
       SqlEmitter::JINJA, nullptr, nullptr, ".`D#E` as `D#E`"},
      {"trino transform over rows whose field names hold a hash", kTransformHashFields,
       LanguageEnum::TRINO, SqlEmitter::JINJA, nullptr, nullptr, "AS t(\"A#B\", C, xord)"},
      {"bigquery transform over rows whose field names hold a hash", kTransformHashFields,
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "st.`A#B` as `A#B`"},
      {"bigquery transform result whose field name holds a hash", kTransformHashFields,
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "AS `m#x`)"},
      {"datafusion transform over rows whose field names hold a hash", kTransformHashFields,
       LanguageEnum::DATAFUSION, SqlEmitter::JINJA, nullptr, nullptr,
       "st_array[st_ordinal]['a#b'] as \"a#b\""},
      // UNWRAP reads the row's one field quoted, and TRANSFORM unnests a base feature whose
      // name is no plain word quoted.
      {"bigquery unwrap of a row whose field name holds a hash", kUnwrapHashField,
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "`R`.`A#B`"},
      {"trino unwrap of a row whose field name holds a hash", kUnwrapHashField, LanguageEnum::TRINO,
       SqlEmitter::JINJA, nullptr, nullptr, "\"R\".\"A#B\""},
      {"datafusion transform of a base whose name holds a hash", kTransformHashBase,
       LanguageEnum::DATAFUSION, SqlEmitter::JINJA, nullptr, nullptr,
       "\"r#s\" as st_array, unnest(generate_series(1, cast(cardinality(\"r#s\") as bigint)))"},
      {"trino transform of a base whose name holds a hash", kTransformHashBase, LanguageEnum::TRINO,
       SqlEmitter::JINJA, nullptr, nullptr, "UNNEST(\"R#S\")"},
      {"bigquery transform of a base whose name holds a hash", kTransformHashBase,
       LanguageEnum::BIGQUERY, SqlEmitter::JINJA, nullptr, nullptr, "UNNEST(`R#S`)"},
      // DataFusion names each array's struct by its AS name, a literal of the name's text,
      // or by its position.
      {"datafusion zip with and without as names", "SELECT ZIP(ARRAY[1, 2] AS a, ARRAY[3, 4]) AS z",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "'field_1'"},
      {"datafusion transform over zipped arrays",
       "SELECT ZIP(ARRAY[1, 2] AS a, ARRAY[3, 4] AS b).TRANSFORM(SELECT SUM(a) AS s) AS t",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, nullptr},
      // BigQuery's LIKE has no ESCAPE clause: both roads refuse an escape, a NULL one too.
      {"bigquery like with an escape", "SELECT LIKE('a_c', 'a!_c', '!') AS r",
       LanguageEnum::BIGQUERY, std::nullopt, "LIKE-ESCAPE-NOT-SUPPORTED-DIALECT", nullptr},
      {"bigquery like with a NULL escape", "SELECT LIKE('a_c', 'a!_c', NULL(VARCHAR)) AS r",
       LanguageEnum::BIGQUERY, std::nullopt, "LIKE-ESCAPE-NOT-SUPPORTED-DIALECT", nullptr},
      {"bigquery not like with an escape", "SELECT NOT_LIKE('a_c', 'a!_c', '!') AS r",
       LanguageEnum::BIGQUERY, std::nullopt, "NOT_LIKE-ESCAPE-NOT-SUPPORTED-DIALECT", nullptr},
      {"bigquery ilike with an escape", "SELECT ILIKE('a_c', 'a!_c', '!') AS r",
       LanguageEnum::BIGQUERY, std::nullopt, "ILIKE-ESCAPE-NOT-SUPPORTED-DIALECT", nullptr},
      {"bigquery not ilike with an escape", "SELECT NOT_ILIKE('a_c', 'a!_c', '!') AS r",
       LanguageEnum::BIGQUERY, std::nullopt, "NOT_ILIKE-ESCAPE-NOT-SUPPORTED-DIALECT", nullptr},
      {"bigquery like without an escape", "SELECT LIKE('a_c', 'a_c') AS r", LanguageEnum::BIGQUERY,
       std::nullopt, nullptr, "ESCAPE"},
      // Functions a dialect lacks: both roads write the dialect's own form (NONE on
      // DataFusion as NOT array_any, BigQuery's IS_INF) or refuse with the same code.
      {"datafusion none", "SELECT NONE_FN(ARRAY[true, false]) AS a", LanguageEnum::DATAFUSION,
       std::nullopt, nullptr, "none("},
      {"bigquery is infinite", "SELECT IS_INFINITE(1.5E0) AS a", LanguageEnum::BIGQUERY,
       std::nullopt, nullptr, "IS_INFINITE"},
      {"bigquery none", "SELECT NONE_FN(ARRAY[true, false]) AS a", LanguageEnum::BIGQUERY,
       std::nullopt, "NONE-NOT-SUPPORTED-DIALECT", nullptr},
      {"bigquery all", "SELECT ALL_FN(ARRAY[true, false]) AS a", LanguageEnum::BIGQUERY,
       std::nullopt, "BOOL-QUANTIFIER-NOT-SUPPORTED-DIALECT", nullptr},
      {"bigquery any", "SELECT ANY_FN(ARRAY[true, false]) AS a", LanguageEnum::BIGQUERY,
       std::nullopt, "BOOL-QUANTIFIER-NOT-SUPPORTED-DIALECT", nullptr},
      {"bigquery arrays overlap", "SELECT ARRAYS_OVERLAP(ARRAY[1, 2], ARRAY[2, 3]) AS a",
       LanguageEnum::BIGQUERY, std::nullopt, "SQL-EXPRESSION-NOT-SUPPORTED-DIALECT", nullptr},
      // BigQuery has no factorial, no flattening of nested arrays and no type-of function:
      // both roads refuse them with the tree road's code and message; DataFusion's type-of
      // function is arrow_typeof on both roads.
      {"bigquery factorial", "SELECT FACTORIAL(3) AS f", LanguageEnum::BIGQUERY, std::nullopt,
       "SQL-EXPRESSION-NOT-SUPPORTED-DIALECT", nullptr, nullptr,
       "The SQL dialect bigquery cannot express the node kind Factorial, when defining 'F'."},
      {"bigquery flatten", "WITH A := ARRAY[ARRAY[1, 2], ARRAY[3]] SELECT FLATTEN(A) AS f",
       LanguageEnum::BIGQUERY, std::nullopt, "SQL-EXPRESSION-NOT-SUPPORTED-DIALECT", nullptr,
       nullptr,
       "The SQL dialect bigquery cannot express the node kind Flatten, when defining 'F'."},
      {"bigquery sql type of", "SELECT SQLTYPEOF(1) AS t", LanguageEnum::BIGQUERY, std::nullopt,
       "SQL-EXPRESSION-NOT-SUPPORTED-DIALECT", nullptr, nullptr,
       "The SQL dialect bigquery cannot express the node kind Typeof, when defining 'T'."},
      {"datafusion sql type of", "SELECT SQLTYPEOF(1) AS t", LanguageEnum::DATAFUSION, std::nullopt,
       nullptr, nullptr, "arrow_typeof(1)"},
      // BigQuery has no DEGREES, RADIANS or POSITION, and neither BigQuery nor DataFusion an
      // ARRAY_NOT: both roads write the dialect's own forms.
      {"bigquery degrees", "WITH N := 90E0 SELECT DEGREES(N) AS d", LanguageEnum::BIGQUERY,
       std::nullopt, nullptr, "DEGREES(", "* 180 / ACOS(-1)"},
      {"bigquery radians", "WITH N := 90E0 SELECT RADIANS(N) AS d", LanguageEnum::BIGQUERY,
       std::nullopt, nullptr, "RADIANS(", "* ACOS(-1) / 180"},
      {"bigquery position", "WITH S := 'Hello' SELECT POSITION('l' IN S) AS p",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "POSITION(", "STRPOS(`S`, 'l')"},
      {"bigquery array not", "WITH A := ARRAY[TRUE, FALSE] SELECT ARRAY_NOT(A) AS n",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "ARRAY_NOT(", "SELECT NOT x FROM UNNEST"},
      {"datafusion array not", "WITH A := ARRAY[TRUE, FALSE] SELECT ARRAY_NOT(A) AS n",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "array_not(", "array_agg(not x)"},
      // DataFusion has no lambdas, no list_bool_and or list_bool_or and no MOD: the quantified
      // LIKE forms aggregate the matches over the unnested patterns and MODULO is %, on both
      // roads.
      {"datafusion like all",
       "WITH S := 'abc', PS := ARRAY['a%', '%c'] SELECT LIKE_ALL(S, PS) AS l",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "list_transform", "bool_and(\"s\" like"},
      {"datafusion not ilike any",
       "WITH S := 'abc', PS := ARRAY['A%'] SELECT NOT_ILIKE_ANY(S, PS) AS l",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "list_transform", "bool_or(\"s\" ilike"},
      // BigQuery has no TRY: a text that is not JSON parses to NULL through SAFE.PARSE_JSON.
      {"bigquery try json parse", "WITH S := '{\"a\": 1}' SELECT TRY_JSON_PARSE(S) AS j",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "TRY(", "SAFE.PARSE_JSON(`S`)"},
      // DataFusion has no error() function: a unit that is no calendar unit gives NULL there,
      // as on the tree road, and DAYS_IN counts the days through date_part.
      {"datafusion first day of",
       "WITH D := DATE '2024-03-20' SELECT FIRST_DAY_OF(D, 'MONTH') AS f", LanguageEnum::DATAFUSION,
       std::nullopt, nullptr, "error(", "else cast(null as timestamp)"},
      {"datafusion last day of", "WITH D := DATE '2024-03-20' SELECT LAST_DAY_OF(D, 'YEAR') AS f",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "error(", "else cast(null as timestamp)"},
      {"datafusion days in", "WITH D := DATE '2024-02-15' SELECT DAYS_IN(D, 'MONTH') AS n",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "error(", "else cast(null as bigint)"},
      // DataFusion has neither make_timestamp nor to_years and its kin: a timestamp is parsed
      // from its parts' text and an interval summed from texts cast to intervals.
      {"datafusion make timestamp",
       "WITH R := ROW(2024 AS year, 3 AS month, 15 AS day, 14 AS hour, 30 AS minute, 45 AS second) "
       "SELECT MAKE_TIMESTAMP(R) AS t",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "make_timestamp(", "to_timestamp("},
      {"datafusion make interval",
       "WITH R := ROW(1 AS years, 0 AS months, 0 AS weeks, 2 AS days, 3 AS hours, 0 AS minutes, 0 "
       "AS seconds, 0 AS milliseconds, 0 AS microseconds) SELECT MAKE_INTERVAL(R) AS i",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "to_years(", "' year') as interval)"},
      // A feature named P beside the patterns: Trino and DataFusion names are
      // case-insensitive, so the pattern takes a name of its own and P is read as itself.
      {"trino like all of a feature p",
       "WITH P := 'abc', PS := ARRAY['x%'] SELECT LIKE_ALL(P, PS) AS l", LanguageEnum::TRINO,
       std::nullopt, nullptr, ", p -> ", "_lu_p -> "},
      {"datafusion like any of a feature p",
       "WITH P := 'abc', PS := ARRAY['x%'] SELECT LIKE_ANY(P, PS) AS l", LanguageEnum::DATAFUSION,
       std::nullopt, nullptr, "unnest(\"ps\") as \"p\"", "bool_or(\"p\" like _lu_p"},
      {"datafusion modulo", "WITH A := 7, B := 3 SELECT MODULO(A, B) AS m",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "mod(", "(\"a\") % (\"b\")"},
      // DataFusion's AT TIME ZONE keeps the instant and tags it with the zone: the zone's wall
      // time is read back as a timestamp without zone on both roads.
      {"datafusion utc to local wall time",
       "WITH T := TIMESTAMP '2024-03-15 09:50:00' SELECT UTC_TO_LOCAL(T, 'Europe/Paris') AS r",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, nullptr, "to_timestamp("},
      {"datafusion local to utc wall time",
       "WITH T := TIMESTAMP '2024-03-15 09:50:00' SELECT LOCAL_TO_UTC(T, 'Europe/Paris') AS r",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, nullptr, "to_timestamp("},
      // Trino's date_format names minutes %i and months %M: a written strftime format is
      // rewritten on both roads (a %% pair stays as it is).
      {"trino date format of minutes and months",
       "WITH T := TIMESTAMP '2024-03-15 10:30:45' SELECT DATE_FORMAT(T, '%H:%M %B %A %%M') AS r",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr, "'%H:%i %M %W %%M')"},
      // Trino's date_add takes no hours for a DATE: the date is added to as a TIMESTAMP and cast
      // back to DATE on both roads, a unit read at run time too.
      {"trino date add of hours to a date",
       "WITH D := DATE '2024-03-15' SELECT DATE_ADD(D, 'hour', 30) AS r", LanguageEnum::TRINO,
       std::nullopt, nullptr, nullptr, "AS TIMESTAMP(6))) AS DATE)"},
      {"trino date add of a bound unit to a date",
       "WITH D := DATE '2024-03-15', U := INPUT(VARCHAR) SELECT DATE_ADD(D, U, 30) AS r FOR U := "
       "BIND_VALUE('hour')",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr, "AS TIMESTAMP(6))) AS DATE)"},
      // Trino's date_parse reads minutes as %i and month names as %M: a written format is
      // rewritten on both roads, and a format held by a column, which cannot be, is refused.
      {"trino date parse of minutes and months",
       "SELECT DATE_PARSE('15 March 2024 10:30', '%d %B %Y %H:%M') AS r", LanguageEnum::TRINO,
       std::nullopt, nullptr, nullptr, "'%d %M %Y %H:%i')"},
      // A constant format that is no literal (a named text, a constant expression) is
      // rewritten by Trino itself, as a format in a column of DATE_FORMAT is.
      {"trino date format of a named constant",
       "WITH TS := TIMESTAMP '2024-03-15 10:30:45', F := '%H:%M' SELECT DATE_FORMAT(TS, F) AS r",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr, "_lu_f -> CASE element_at(_lu_f, 1)"},
      {"trino date parse of a named constant",
       "WITH S := '15 10:30', F := '%d %H:%M' SELECT DATE_PARSE(S, F) AS r", LanguageEnum::TRINO,
       std::nullopt, nullptr, nullptr, "_lu_f -> CASE element_at(_lu_f, 1)"},
      // DataFusion takes the unit of date_trunc only as a constant: a named one is written out,
      // and a day of a TIMESTAMP is a DATE there as a written unit is.
      {"datafusion date trunc to a named unit",
       "WITH TS := TIMESTAMP '2024-03-15 10:30:45', U := 'day' SELECT DATE_TRUNC(TS, U) AS r",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "date_trunc(\"u\"", "\"ts\") as date)"},
      {"trino date parse of a constant expression",
       "SELECT DATE_PARSE('15 10:30', CONCAT('%d ', '%H:%M')) AS r", LanguageEnum::TRINO,
       std::nullopt, nullptr, nullptr, "WHEN 'M' THEN '%i'"},
      {"trino date parse of a format in a column",
       "WITH S := INPUT(VARCHAR), F := INPUT(VARCHAR) SELECT DATE_PARSE(S, F) AS r FOR (S, F) := "
       "BIND_VALUES(ARRAY(ROW('2024', '%Y')))",
       LanguageEnum::TRINO, std::nullopt, "DATE-PARSE-FORMAT-NOT-SUPPORTED-DYNAMIC", nullptr},
      // BigQuery formats the value as a TIMESTAMP on both roads, so the time of day is kept.
      {"bigquery date format of the time of day",
       "WITH T := TIMESTAMP '2024-03-15 10:30:45' SELECT DATE_FORMAT(T, '%H:%M') AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "AS DATE", "'%H:%M', CAST("},
      // BigQuery's DATE_TRUNC takes the value first and the part as a word (a week from its
      // Monday), and a DATE stays a DATE, on both roads.
      {"bigquery date trunc",
       "WITH T := TIMESTAMP '2024-03-15 10:00:00', DT := DATE '2024-03-15' SELECT DATE_TRUNC(T, "
       "'Week') AS r, DATE_TRUNC(DT, 'month') AS d",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "DATE_TRUNC('",
       "CAST(DATE_TRUNC(`DT`, MONTH) AS DATE)"},
      // DATE_DIFF counts the unit's calendar boundaries on both roads: months, quarters and
      // years from the calendar fields, days and weeks between the dates (Trino's own
      // DATE_DIFF counts complete units, so 6.5 days to a midnight are no week), and a unit
      // shorter than a day between the timestamps truncated to it (10:59 to 11:01 is an hour).
      {"trino date diff in days",
       "SELECT DATE_DIFF(TIMESTAMP '2024-01-02 01:00:00', TIMESTAMP '2024-01-01 23:00:00', 'day') "
       "AS r",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr, "AS DATE)"},
      {"trino date diff in months",
       "SELECT DATE_DIFF(DATE '2024-02-01', DATE '2024-01-31', 'month') AS r", LanguageEnum::TRINO,
       std::nullopt, nullptr, "DATE_DIFF(", " * 12 + "},
      {"trino date diff in quarters",
       "SELECT DATE_DIFF(DATE '2024-04-01', DATE '2024-03-31', 'quarter') AS r",
       LanguageEnum::TRINO, std::nullopt, nullptr, "DATE_DIFF(", " * 4 + (CAST(EXTRACT(QUARTER"},
      {"trino date diff in weeks",
       "SELECT DATE_DIFF(TIMESTAMP '2024-03-20 00:00:00', TIMESTAMP '2024-03-13 12:00:00', 'week') "
       "AS r",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr, "AS DATE)"},
      {"trino date diff in hours",
       "SELECT DATE_DIFF(TIMESTAMP '2024-03-15 11:01:00', TIMESTAMP '2024-03-15 10:59:00', 'hour') "
       "AS r",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr, "DATE_TRUNC("},
      // A unit read at run time takes, row by row, the form the same literal unit has.
      {"trino date diff by a bound unit",
       "WITH U := INPUT(VARCHAR) SELECT DATE_DIFF(DATE '2024-02-01', DATE '2024-01-31', U) AS r "
       "FOR U := BIND_VALUES(ARRAY('month', 'day'))",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr, " * 12 + "},
      {"trino date diff by a bound unit shorter than a day",
       "WITH U := INPUT(VARCHAR) SELECT DATE_DIFF(TIMESTAMP '2024-03-15 11:01:00', "
       "TIMESTAMP '2024-03-15 10:59:00', U) AS r FOR U := BIND_VALUES(ARRAY('hour', 'quarter'))",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr, "DATE_TRUNC(\"U\", CAST("},
      // DataFusion's date_part of a difference of timestamps reads one field of the interval
      // (the hours of two days are 0): units shorter than a day are counted from the epochs of
      // the truncated values, weeks from the days and quarters from the calendar, on both
      // roads and for a unit read at run time too.
      {"datafusion date diff in weeks",
       "SELECT DATE_DIFF(DATE '2024-03-20', DATE '2024-03-13', 'week') AS r",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "date_part('week'", ") / 7 as bigint)"},
      {"datafusion date diff in quarters",
       "SELECT DATE_DIFF(DATE '2024-04-01', DATE '2024-03-31', 'quarter') AS r",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "date_part('quarter'",
       " * 4 + (cast(extract(quarter"},
      {"datafusion date diff by a bound unit",
       "WITH U := INPUT(VARCHAR) SELECT DATE_DIFF(TIMESTAMP '2024-03-17 10:00:00', "
       "TIMESTAMP '2024-03-15 10:00:00', U) AS r FOR U := BIND_VALUES(ARRAY('hour', 'week'))",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, nullptr,
       "when 'hour' then cast((cast(date_part('epoch', date_trunc("},
      // Trino's approx_percentile and DataFusion's approx_percentile_cont are no exact
      // quantiles (the median of 1 and 2 is 1.5, not 1 or 2; a discrete quantile is an element
      // of the group): both roads sort the collected values and pick or interpolate.
      {"trino exact median and quantiles",
       "WITH X := INPUT(DOUBLE), M := MEDIAN(X), C := QUANTILE_CONT(X, 0.3e0) FILTER (WHERE X > "
       "1e0), D := QUANTILE_DISC(X, 0.5e0) SELECT M, C, D FOR X := BIND_VALUES(ARRAY[1e0, 2e0])",
       LanguageEnum::TRINO, std::nullopt, nullptr, "APPROX_PERCENTILE",
       "GREATEST(CAST(CEIL((CAST("},
      {"datafusion exact quantiles",
       "WITH X := INPUT(DOUBLE), C := QUANTILE_CONT(X, 0.3e0), D := QUANTILE_DISC(X, 0.5e0) "
       "FILTER (WHERE X > 1e0) SELECT C, D FOR X := BIND_VALUES(ARRAY[1e0, 2e0])",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "approx_percentile_cont",
       "'ASC', 'NULLS LAST')"},
      // DataFusion's approx_percentile_cont takes no DATE or TIMESTAMP: the time stamps are
      // sorted and interpolated as nanoseconds since the epoch.
      {"datafusion exact quantile of time stamps",
       "SELECT ZIP(ARRAY[TIMESTAMP '2024-01-01 10:00:00', TIMESTAMP '2024-01-02 10:00:00'] AS t)"
       ".TRANSFORM(SELECT QUANTILE_CONT(t, 0.5e0) FILTER (WHERE t > TIMESTAMP '2000-01-01 "
       "00:00:00') AS c).UNWRAP_ONE() AS r",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "approx_percentile_cont",
       "to_timestamp_nanos("},
      // Trino's date_format and date_parse spell DuckDB's placeholders otherwise (%W is the
      // weekday's name there, %V and %-d are refused): both roads respell each, and refuse
      // one Trino has no spelling of the same meaning for.
      {"trino date format respells every placeholder",
       "SELECT DATE_FORMAT(TIMESTAMP '2024-01-07 03:04:05', '%A %-d.%-m %c %G-W%V %-I%p %%-d') "
       "AS r",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr,
       "'%W %e.%c %Y-%m-%d %H:%i:%S %x-W%v %l%p %%-d'"},
      {"trino date format of the week of the year",
       "SELECT DATE_FORMAT(DATE '2024-01-07', '%W') AS r", LanguageEnum::TRINO, std::nullopt,
       "DATE-FORMAT-PLACEHOLDER-UNKNOWN", nullptr, nullptr,
       "The format of DATE_FORMAT() holds the placeholder '%W', which SQL dialect TRINO has no "
       "placeholder of the same meaning for, when defining feature R."},
      {"trino date parse of microseconds", "SELECT DATE_PARSE('05.123456', '%S.%f') AS r",
       LanguageEnum::TRINO, std::nullopt, "DATE-FORMAT-PLACEHOLDER-UNKNOWN"},
      // Trino and BigQuery write DATE_PART's unit as a word of EXTRACT: a unit the request
      // names (also through an alias) is written as the text it holds, and checked as a
      // literal one is.
      {"trino date part by a named unit",
       "WITH U := 'doy', V := U SELECT DATE_PART(DATE '2024-01-07', V) AS r", LanguageEnum::TRINO,
       std::nullopt, nullptr, "date_part"},
      {"bigquery date part by a named unit",
       "WITH U := 'doy', V := U SELECT DATE_PART(DATE '2024-01-07', V) AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, "date_part", "EXTRACT(DAYOFYEAR FROM"},
      {"trino date part by a named unit trino has not",
       "WITH U := 'isodow' SELECT DATE_PART(DATE '2024-01-07', U) AS r", LanguageEnum::TRINO,
       std::nullopt, "DATE-PART-UNIT-NOT-ALLOWED"},
      // Trino's TIMESTAMP is timestamp(3): every time stamp is cast to timestamp(6), or two
      // that differ by microseconds would compare equal and DATE_DIFF would count the
      // rounded values.
      {"trino time stamps keep their microseconds",
       "WITH T := INPUT(TIMESTAMP), L := T < TIMESTAMP '2024-01-01 00:00:00.000003', "
       "M := DATE_DIFF(T, TIMESTAMP '2024-01-01 00:00:00.0006', 'millisecond') SELECT L, M "
       "FOR T := BIND_COLUMNS(t FROM CSV(t\n2024-01-01 00:00:00.000001))",
       LanguageEnum::TRINO, std::nullopt, nullptr, "AS TIMESTAMP)", "AS TIMESTAMP(6))"},
      // The template road writes PRODUCT, GRADUAL_ROLLOUT and ARRAY_ENUMERATE_FLATTEN on Trino
      // as the tree road does, where it refused them for want of a template.
      {"trino product on the template road",
       "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), P := PRODUCT(K) FILTER (WHERE K > 1) GROUP "
       "BY G SELECT G, P FOR (K, G) := BIND_VALUES(ARRAY(ROW(3, 1), ROW(5, 1)))",
       LanguageEnum::TRINO, SqlEmitter::JINJA, nullptr, nullptr,
       "reduce_agg(\"K\", CAST(1 AS BIGINT), (a, b) -> a * b, (a, b) -> a * b) FILTER(WHERE"},
      {"trino gradual rollout on the template road",
       "SELECT GRADUAL_ROLLOUT('u1', TIMESTAMP '2024-01-05 00:00:00', TIMESTAMP '2024-01-01 "
       "00:00:00', TIMESTAMP '2024-01-10 00:00:00') AS r",
       LanguageEnum::TRINO, SqlEmitter::JINJA, nullptr, nullptr, "FROM_BASE(SUBSTRING(LOWER("},
      {"trino array enumerate flatten on the template road",
       "SELECT ARRAY_ENUMERATE_FLATTEN(ARRAY[ROW(10 AS val, 'a' AS \"l#b\")]) AS r",
       LanguageEnum::TRINO, SqlEmitter::JINJA, nullptr, nullptr,
       "_lu_i -> row(CAST(_lu_i AS BIGINT),"},
      {"trino date diff by a bound unit in quarters",
       "WITH U := INPUT(VARCHAR) SELECT DATE_DIFF(DATE '2024-04-01', DATE '2024-03-31', U) AS r "
       "FOR U := BIND_VALUES(ARRAY('quarter', 'week'))",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr, " * 4 + (CAST(EXTRACT(QUARTER"},
      {"datafusion date diff in months",
       "SELECT DATE_DIFF(DATE '2024-02-01', DATE '2024-01-31', 'month') AS r",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "date_part(", " * 12 + "},
      {"datafusion date diff in hours",
       "SELECT DATE_DIFF(TIMESTAMP '2024-03-15 13:00:00', TIMESTAMP '2024-03-15 10:00:00', 'hour') "
       "AS r",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "date_part('hour'",
       "date_part('epoch', date_trunc("},
      // The template road writes what the tree writes for these functions, where it had no
      // template for the dialect.
      {"trino bitwise aggregates",
       "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), A := BIT_AND(K) GROUP BY G, O := BIT_OR(K) "
       "GROUP BY G, X := BIT_XOR(K) FILTER (WHERE K > 1) GROUP BY G SELECT G, A, O, X "
       "FOR (K, G) := BIND_VALUES(ARRAY(ROW(3, 1), ROW(5, 1)))",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr, "BITWISE_XOR_AGG(\"K\")"},
      {"trino string agg",
       "WITH S := INPUT(VARCHAR), G := INPUT(BIGINT), J := STRING_AGG(S, '|') GROUP BY G "
       "SELECT G, J FOR (S, G) := BIND_VALUES(ARRAY(ROW('b', 1), ROW('a', 1)))",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr,
       "ARRAY_JOIN(ARRAY_AGG(\"S\" ORDER BY \"S\")"},
      // Only the values that are not NULL are collected, so that a group of NULLs gives NULL
      // as STRING_AGG does, and not the empty text ARRAY_JOIN makes of an array of NULLs.
      {"trino string agg of the values that are not null",
       "WITH S := INPUT(VARCHAR), G := INPUT(BIGINT), J := STRING_AGG(S, '|') FILTER (WHERE G > 0) "
       "GROUP BY G SELECT G, J FOR (S, G) := BIND_VALUES(ARRAY(ROW(NULL::VARCHAR, 1), "
       "ROW(NULL::VARCHAR, 1)))",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr, "IS NOT NULL)"},
      {"trino array enumerate", "WITH A := ARRAY[10, 20] SELECT ARRAY_ENUMERATE(A) AS r",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr,
       "_lu_i -> row(CAST(_lu_i AS BIGINT), ELEMENT_AT(\"A\", _lu_i))"},
      {"trino width buckets",
       "SELECT WIDTH_BUCKET(15E0, ARRAY[10E0, 20E0]) AS b, WIDTH_BUCKET(15E0, 0E0, 100E0, 10) AS r",
       LanguageEnum::TRINO, std::nullopt, nullptr, nullptr, "WIDTH_BUCKET("},
      {"datafusion bitwise aggregates and median",
       "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), A := BIT_AND(K) GROUP BY G, X := BIT_XOR(K) "
       "FILTER (WHERE K > 1) GROUP BY G, M := MEDIAN(K) GROUP BY G SELECT G, A, X, M "
       "FOR (K, G) := BIND_VALUES(ARRAY(ROW(3, 1), ROW(5, 1)))",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, nullptr, "median(cast(\"k\" as double))"},
      // BigQuery looks for the element among the unnested elements on both roads; a NULL
      // array gives NULL there, where IN UNNEST would give FALSE, and an element missing
      // from an array with NULLs gives FALSE, where IN would give NULL.
      {"bigquery contains", "WITH XS := ARRAY[1, 2], Y := 2 SELECT CONTAINS(XS, Y) AS r",
       LanguageEnum::BIGQUERY, std::nullopt, nullptr, " IN UNNEST",
       "WHEN `XS` IS NULL OR `Y` IS NULL THEN NULL"},
      // DataFusion reads the ordering of STRING_AGG after the separator, also where the tree
      // road reads its own text back (the inner query of a TRANSFORM).
      {"datafusion string agg in order",
       "SELECT ZIP(ARRAY[1, 1] AS g, ARRAY[2, 1] AS o, ARRAY['b', 'a'] AS s).TRANSFORM(SELECT "
       "STRING_AGG(s, '|' ORDER BY o) GROUP BY g).UNWRAP_ONE() AS r",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, "order by \"o\", '|'",
       "string_agg(\"s\", '|' order by \"o\""},
      {"datafusion unwrap", "WITH A := ARRAY(ROW(1), ROW(2)) SELECT UNWRAP(A) AS r",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, nullptr, "unwrap(\"a\")"},
      // An interval's ISO 8601 text is its duration on both roads, never the interval formatted
      // as a timestamp (which neither dialect takes).
      {"bigquery iso 8601 text of an interval",
       "WITH I := INTERVAL '1 day 30 minutes' SELECT TO_ISO8601(I) AS r", LanguageEnum::BIGQUERY,
       std::nullopt, nullptr, "FORMAT_TIMESTAMP", "'PT0S'"},
      {"datafusion iso 8601 text of an interval",
       "WITH I := INTERVAL '1 day 30 minutes' SELECT TO_ISO8601(I) AS r", LanguageEnum::DATAFUSION,
       std::nullopt, nullptr, "to_char", "'PT0S'"},
      // A DATE moved by DATE_ADD stays the DATE its type says on both roads: DataFusion's sum
      // of the date and the interval is cast back, for an amount written and one in a column.
      {"datafusion date add over a date",
       "WITH D := DATE '2024-03-15' SELECT DATE_ADD(D, 'day', 7) AS r", LanguageEnum::DATAFUSION,
       std::nullopt, nullptr, nullptr, "cast(\"d\" + interval '7' day as date) as \"r\""},
      {"datafusion date add of an amount in a column over a date",
       "WITH D := DATE '2024-01-31', N := 1 SELECT N, DATE_ADD(D, 'month', N) AS r",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, nullptr,
       "|| ' month' as interval) as date) as \"r\""},
      // DataFusion's to_char reads %f as nanoseconds: DuckDB's milli-, micro- and nanoseconds
      // of a format written in the request are written in its spelling, "%%f" kept as text.
      {"datafusion date format of the fractions of a second",
       "SELECT DATE_FORMAT(TIMESTAMP '2024-01-01 10:00:00.123456', '%g|%f|%n|%%f') AS r",
       LanguageEnum::DATAFUSION, std::nullopt, nullptr, nullptr, "'%3f|%6f|%f|%%f')"},
      // DataFusion has no date_diff: the rollout counts the seconds as DATE_DIFF does there.
      {"datafusion gradual rollout",
       "SELECT GRADUAL_ROLLOUT('u1', TIMESTAMP '2024-01-05 00:00:00', TIMESTAMP '2024-01-01 "
       "00:00:00', TIMESTAMP '2024-01-10 00:00:00') AS r",
       LanguageEnum::DATAFUSION, SqlEmitter::SQLGLOT, nullptr, "date_diff(",
       "date_part('epoch', date_trunc('SECOND', "},
      // DataFusion's product is computed from logarithms: rounded, it is exact for integers,
      // and it is refused for fractional values, where it would only come near DuckDB's.
      {"datafusion product of integers",
       "WITH K := INPUT(BIGINT) SELECT PRODUCT(K) AS p FOR K := BIND_VALUES(ARRAY(3, 5, 7))",
       LanguageEnum::DATAFUSION, SqlEmitter::SQLGLOT, nullptr, nullptr, "else round("},
      {"datafusion product of doubles",
       "WITH K := INPUT(DOUBLE) SELECT PRODUCT(K) AS p FOR K := BIND_VALUES(ARRAY(0.1E0, 0.2E0))",
       LanguageEnum::DATAFUSION, SqlEmitter::SQLGLOT, "PRODUCT-NOT-EXACT-DIALECT", nullptr},
  };
  for (const Case& c : cases) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      if (c.only && *c.only != emitter) continue;
      SCOPED_TRACE(std::string(c.name) +
                   (emitter == SqlEmitter::JINJA ? " [template]" : " [tree]"));
      const lumora::e2e::Outcome outcome =
          lumora::e2e::compile_request(c.query, c.language, emitter, "default");
      if (c.error) {
        EXPECT_EQ(outcome.error, c.error) << outcome.message;
        if (c.message) {
          EXPECT_EQ(outcome.message, std::string(c.error) + ": " + c.message);
        }
        continue;
      }
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
      ASSERT_NE(sql, nullptr);
      const std::optional<std::string> refusal =
          lumora::testing_support::compiled_sql_refusal(c.language, c.name, sql->as_str());
      EXPECT_FALSE(refusal) << *refusal;
      if (c.absent) {
        EXPECT_EQ(sql->as_str().find(c.absent), std::string::npos) << sql->as_str();
      }
      if (c.present) {
        EXPECT_NE(sql->as_str().find(c.present), std::string::npos) << sql->as_str();
      }
    }
  }
}

// Trino's average of a DECIMAL keeps its scale (of 1.5 and 2.25 it is 1.88), BigQuery's the
// nine places of NUMERIC and DataFusion's four more than the operand's, where DuckDB's, and the
// DOUBLE the compiler types AVG, is 1.875: there the DECIMAL is averaged as a DOUBLE, in the
// aggregate and in the window, with and without a condition, on both roads.
TEST(DecimalAverages, AreTakenOfDoublesWhereTheDatabaseKeepsTheType) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  constexpr const char* kAggregate =
      "WITH D := INPUT(DECIMAL(10,2)), r := AVG(D), f := AVG(D) FILTER (WHERE D > 0) SELECT r, f "
      "FOR D := BIND_VALUES(ARRAY(CAST(1.5 AS DECIMAL(10,2)), CAST(2.25 AS DECIMAL(10,2))))";
  constexpr const char* kWindow =
      "WITH D := INPUT(DECIMAL(10,2)), K := INPUT(INT), v := AVG(D) OVER (ORDER BY K), w := "
      "AVG(D) FILTER (WHERE K > 0) OVER (ORDER BY K) SELECT K, v, w FOR (K, D) := "
      "BIND_VALUES(ARRAY(ROW(1, CAST(1.5 AS DECIMAL(10,2))), ROW(2, CAST(2.25 AS "
      "DECIMAL(10,2)))))";
  struct Case {
    LanguageEnum language;
    const char* cast;                 // the operand cast to DOUBLE
    std::vector<const char*> absent;  // the operand averaged as it is
  };
  const std::vector<Case> cases = {
      {LanguageEnum::TRINO, "CAST(\"D\" AS DOUBLE)", {"AVG(\"D\")", ", \"D\", NULL)"}},
      {LanguageEnum::BIGQUERY, "CAST(`D` AS FLOAT64)", {"AVG(`D`)", ", `D`, NULL)"}},
      {LanguageEnum::DATAFUSION,
       "cast(\"d\" as double)",
       {"avg(\"d\")", ", \"d\", null)", "then \"d\" else"}},
  };
  // DataFusion's median is of its operand's type: of the DECIMALs 1.50 and 1.75 it is 1.62 and
  // of the integers 1 and 2 it is 1, halving in integers; it is taken of DOUBLEs.
  for (const char* type : {"DECIMAL(10,2)", "INT"}) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      const std::string query = std::string("WITH D := INPUT(") + type +
                                "), m := MEDIAN(D) SELECT m FOR D := BIND_VALUES(ARRAY(CAST(1 AS " +
                                type + "), CAST(2 AS " + type + ")))";
      SCOPED_TRACE(query + (emitter == SqlEmitter::JINJA ? " [template]" : " [tree]"));
      const lumora::e2e::Outcome outcome =
          lumora::e2e::compile_request(query.c_str(), LanguageEnum::DATAFUSION, emitter, "default");
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
      ASSERT_NE(sql, nullptr);
      const std::string text(sql->as_str());
      const std::optional<std::string> refusal =
          lumora::testing_support::compiled_sql_refusal(LanguageEnum::DATAFUSION, query, text);
      EXPECT_FALSE(refusal) << *refusal;
      EXPECT_NE(text.find("median(cast(\"d\" as double))"), std::string::npos) << text;
    }
  }
  for (const Case& c : cases) {
    for (const char* query : {kAggregate, kWindow}) {
      for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
        SCOPED_TRACE(std::string(lumora::shared::enum_name(c.language)) + " " + query +
                     (emitter == SqlEmitter::JINJA ? " [template]" : " [tree]"));
        const lumora::e2e::Outcome outcome =
            lumora::e2e::compile_request(query, c.language, emitter, "default");
        ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
        const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
        ASSERT_NE(sql, nullptr);
        const std::string text(sql->as_str());
        const std::optional<std::string> refusal =
            lumora::testing_support::compiled_sql_refusal(c.language, query, text);
        EXPECT_FALSE(refusal) << *refusal;
        EXPECT_NE(text.find(c.cast), std::string::npos) << text;
        for (const char* uncast : c.absent) {
          EXPECT_EQ(text.find(uncast), std::string::npos) << uncast << " in " << text;
        }
      }
    }
  }
}

// BigQuery composes REGR_INTERCEPT of the means of Y and X, and its AVG of a NUMERIC keeps nine
// places where the other databases' intercept is of DOUBLEs: the DECIMAL means are taken of
// FLOAT64s, in the aggregate and the window, with and without a condition, on both roads.
TEST(DecimalRegressionIntercepts, AverageDoublesOnBigQuery) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  constexpr const char* kRows =
      " FOR (K, Y, X) := BIND_VALUES(ARRAY(ROW(1, CAST(1.5 AS DECIMAL(10,2)), CAST(1 AS "
      "DECIMAL(10,2))), ROW(2, CAST(2.25 AS DECIMAL(10,2)), CAST(2 AS DECIMAL(10,2)))))";
  constexpr const char* kInputs =
      "WITH K := INPUT(INT), Y := INPUT(DECIMAL(10,2)), X := INPUT(DECIMAL(10,2)), ";
  const std::vector<std::string> queries = {
      std::string(kInputs) +
          "r := REGR_INTERCEPT(Y, X), f := REGR_INTERCEPT(Y, X) FILTER (WHERE K > 0) SELECT r, f" +
          kRows,
      std::string(kInputs) +
          "v := REGR_INTERCEPT(Y, X) OVER (ORDER BY K), w := REGR_INTERCEPT(Y, X) FILTER (WHERE K "
          "> 0) OVER (ORDER BY K) SELECT K, v, w" +
          kRows,
  };
  for (const std::string& query : queries) {
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(query + (emitter == SqlEmitter::JINJA ? " [template]" : " [tree]"));
      const lumora::e2e::Outcome outcome =
          lumora::e2e::compile_request(query.c_str(), LanguageEnum::BIGQUERY, emitter, "default");
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
      ASSERT_NE(sql, nullptr);
      const std::string text(sql->as_str());
      const std::optional<std::string> refusal =
          lumora::testing_support::compiled_sql_refusal(LanguageEnum::BIGQUERY, query, text);
      EXPECT_FALSE(refusal) << *refusal;
      // Each of the two intercepts takes one mean of Y and one of X; COVAR_POP and VAR_POP
      // read the NUMERICs as they are.
      const auto count = [&](std::string_view needle) {
        std::size_t n = 0;
        for (std::size_t at = text.find(needle); at != std::string::npos;
             at = text.find(needle, at + 1)) {
          ++n;
        }
        return n;
      };
      EXPECT_EQ(count("CAST(`Y` AS FLOAT64)"), 2U) << text;
      EXPECT_EQ(count("CAST(`X` AS FLOAT64)"), 2U) << text;
      EXPECT_EQ(count("AVG(`Y`)"), 0U) << text;
      EXPECT_EQ(count("AVG(`X`)"), 0U) << text;
    }
  }
}

// A CORRELATED TRANSFORM packs its inner rows in the order of the inner ORDER BY, also by a
// key it does not select: the packing sorted by a column that the compiled inner query left
// out, and DuckDB refused the query. The rows are those of a hand-written sort of each
// outer row's elements; the default METHOD gives them too, on both roads (the tree road has
// no correlated form).
TEST(CorrelatedTransform, PacksRowsInTheOrderOfAKeyItDoesNotSelect) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  lumora::translator::install_feature_model_hooks();
  struct Order {
    const char* inner;         // the inner query's order (and limit)
    const char* hand_written;  // the same over the elements e, as list(...) then a slice
  };
  const Order orders[] = {
      {"ORDER BY w", "ORDER BY e.w)"},
      {"ORDER BY w DESC", "ORDER BY e.w DESC)"},
      {"ORDER BY w DESC NULLS FIRST LIMIT 2", "ORDER BY e.w DESC NULLS FIRST)[1:2]"},
      {"ORDER BY w - v", "ORDER BY e.w - e.v)"},
  };
  lumora::db::DuckDB duck = lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
  const auto rows = [&](const std::string& query, SqlEmitter emitter) {
    const lumora::e2e::Outcome outcome =
        lumora::e2e::compile_request(query.c_str(), LanguageEnum::DUCKDB, emitter, "default");
    EXPECT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
    if (outcome.error) return std::vector<std::vector<pycompat::Value>>{};
    const pycompat::Value* sql = lumora::testing_support::default_query_sql(outcome.response);
    EXPECT_NE(sql, nullptr);
    return sql ? duck.query(sql->as_str()).rows : std::vector<std::vector<pycompat::Value>>{};
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.inner);
    const std::string outer =
        "WITH K := INPUT(BIGINT), ARR := ZIP(ARRAY[3, 1, K, 8] AS v, ARRAY[10, 30, 20, "
        "NULL::BIGINT] "
        "AS w), T := TRANSFORM(ARR USING (SELECT v ";
    const std::string tail = " SELECT K, T FOR K := BIND_VALUES(ARRAY(2, 4)) ORDER BY K";
    const std::vector<std::vector<pycompat::Value>> expected =
        duck.query(std::string("SELECT k, (SELECT list({'v': e.v} ") + order.hand_written +
                   " FROM UNNEST([{'v': 3, 'w': 10}, {'v': 1, 'w': 30}, {'v': k, 'w': 20}, {'v': "
                   "8, 'w': "
                   "NULL}]) AS t(e)) FROM (VALUES (2), (4)) AS o(k) ORDER BY k")
            .rows;
    ASSERT_EQ(expected.size(), 2U);
    EXPECT_EQ(
        rows(outer + order.inner + ") WITH (METHOD = 'CORRELATED'))" + tail, SqlEmitter::JINJA),
        expected);
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      EXPECT_EQ(rows(outer + order.inner + "))" + tail, emitter), expected);
  }
}

// A field that CARRY adds to the rows of an array is read by a TRANSFORM over them under the
// name it is built with: DataFusion reads a field by its name as written, and the template
// road built NAMED_STRUCT('MX', ...) for a field read as ['mx']. Both roads write it as every
// other reader does, in lower case; DuckDB gives the rows on both.
TEST(CarriedFields, AreReadByATransformUnderTheNameTheyAreBuiltWith) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  lumora::translator::install_feature_model_hooks();
  const char* query =
      "WITH K := INPUT(BIGINT), M := K * 10, CR := CARRY(M AS Mx INTO ZIP(ARRAY[1, 2] AS g)), "
      "T := TRANSFORM(CR USING (SELECT g, mx + g AS s)) SELECT K, T FOR K := BIND_VALUES(ARRAY(5)) "
      "ORDER BY K";
  for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    for (const LanguageEnum language : {LanguageEnum::DATAFUSION, LanguageEnum::DUCKDB}) {
      SCOPED_TRACE(std::string(lumora::shared::enum_value(language)) + " " +
                   std::string(lumora::shared::enum_value(emitter)));
      const lumora::e2e::Outcome outcome =
          lumora::e2e::compile_request(query, language, emitter, "default");
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      const std::string text = lumora::testing_support::default_sql(outcome.response);
      const std::optional<std::string> refusal =
          lumora::testing_support::compiled_sql_refusal(language, query, text);
      EXPECT_FALSE(refusal) << *refusal;
      if (language == LanguageEnum::DATAFUSION) {
        // Built as the first member of the carried row, the value cast to its type.
        EXPECT_NE(text.find("'mx', cast("), std::string::npos) << text;
        EXPECT_NE(text.find("['mx']"), std::string::npos) << text;
        EXPECT_EQ(text.find("'MX'"), std::string::npos) << text;
        continue;
      }
      lumora::db::DuckDB duck =
          lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
      EXPECT_EQ(
          duck.query(text).rows,
          (std::vector<std::vector<pycompat::Value>>{
              {pycompat::Value(5),
               pycompat::Value::list(
                   {pycompat::Value::dict({{"g", pycompat::Value(1)}, {"s", pycompat::Value(51)}}),
                    pycompat::Value::dict(
                        {{"g", pycompat::Value(2)}, {"s", pycompat::Value(52)}})})}}));
    }
  }
}

// BIND_VALUES of rows on DataFusion reads each field of the bound rows under the name the
// rows are built with, on both roads: DataFusion reads a field by its name as written, and
// both read ['A'] from named_struct('a', ...), which it refuses. A row bound whole, rows
// spread over several features, and one row of BIND_VALUE, with names of mixed case.
TEST(BoundRows, AreReadOnDataFusionUnderTheNamesTheyAreBuiltWith) {
  using lumora::shared::LanguageEnum;
  using lumora::shared::SqlEmitter;
  lumora::translator::install_feature_model_hooks();
  struct Case {
    const char* query;
    std::vector<const char*> reads;
  };
  const std::vector<Case> cases = {
      {"WITH R := INPUT(ROW(a BIGINT)) SELECT R FOR R := BIND_VALUES(ARRAY[ROW(1 AS a), ROW(2 AS "
       "a)])",
       {"['a']"}},
      {"WITH R := INPUT(BIGINT), S := INPUT(BIGINT) SELECT R, S FOR (R, S) := "
       "BIND_VALUES(ARRAY[ROW(1 AS a, 2 AS Bc), ROW(2 AS a, 3 AS Bc)])",
       {"['a']", "['bc']"}},
      {"WITH R := INPUT(ROW(a BIGINT, Bc VARCHAR)) SELECT R FOR R := BIND_VALUE(ROW(1 AS a, 'x' "
       "AS Bc))",
       {"['a']", "['bc']"}},
  };
  const std::regex read(R"(\[\s*'[^']*'\s*\])");
  for (const Case& c : cases) {
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(c.query) + " " + std::string(lumora::shared::enum_value(emitter)));
      const lumora::e2e::Outcome outcome =
          lumora::e2e::compile_request(c.query, LanguageEnum::DATAFUSION, emitter, "default");
      ASSERT_FALSE(outcome.error.has_value()) << *outcome.error << ": " << outcome.message;
      const std::string text = lumora::testing_support::default_sql(outcome.response);
      const std::optional<std::string> refusal =
          lumora::testing_support::compiled_sql_refusal(LanguageEnum::DATAFUSION, c.query, text);
      EXPECT_FALSE(refusal) << *refusal;
      for (const char* name : c.reads) EXPECT_NE(text.find(name), std::string::npos) << text;
      // No field is read under a name with a capital letter.
      for (auto it = std::sregex_iterator(text.begin(), text.end(), read);
           it != std::sregex_iterator(); ++it) {
        const std::string found = it->str();
        EXPECT_EQ(found, pycompat::lower(found)) << text;
      }
    }
  }
}
