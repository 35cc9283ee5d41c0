/*
 * Builds the table of expected results for the SQL tree library: a row pairs a function that
 * builds an expression tree with the SQL text it should become in DuckDB, Trino, BigQuery and
 * PostgreSQL, in that order, and with the text of the value it evaluates to. Short local helpers
 * wrap the library's node constructors so that a row can show its tree beside its SQL. The table
 * holds functions, not trees, so nothing is built for a row until a caller runs its builder.
 * Callers reach the rows through one accessor, which fills the table on first use and then hands
 * out the same vector.
 */
#include "golden_cases.hpp"

namespace sqltree_test {

using namespace sqltree;

namespace {

// Integer literal. The sign is part of the value, so N(-3) prints as -3. Negating N(-2) with a Neg
// node has to give "- -2": without the space the two minus signs would run together as "--", which
// starts a comment in SQL.
NodePtr N(std::int64_t v) { return number_literal(v); }
// Number literal from its spelling. Wrapping the text in a string_view selects the overload that
// takes text, so the digits reach the SQL as written: D("7.0") prints 7.0, and dividing by N(2)
// gives "7.0 / 2" with the result 3.5, where the same division between integers could be read as
// integer division in some dialects.
NodePtr D(const char* v) { return number_literal(std::string_view(v)); }
// String literal from its plain content, without SQL quotes or escapes. Escaping belongs to the
// rendering step and differs by dialect: it's becomes 'it''s' where a quote is doubled and 'it\'s'
// in the BigQuery column. Passing text that is already escaped would escape it a second time.
NodePtr S(const char* v) { return string_literal(v); }
// Function call by name. The name given here is the library's, and the printed one may differ:
// ARRAY_SIZE comes out as ARRAY_LENGTH or CARDINALITY, while my_Func keeps its spelling and case.
// Argument order follows the library too, so a row must not copy the order of one dialect: LOG
// takes the base first, and F("LOG", {N(2), N(8)}) prints LOG(2, 8) but LOG(8, 2) for BigQuery,
// both meaning 3.
NodePtr F(const char* name, NodeList args) { return func(name, std::move(args)); }
// Node of a given kind with named arguments, for shapes that have no helper of their own. The
// values may be nodes, node lists, plain strings or booleans, as in Trim's "position" and Pad's
// "is_left". The argument names are ordinary strings, so the compiler accepts a misspelt one; take
// them from what the kind expects. A common pattern is "this" for the main operand and
// "expression" for the second one.
NodePtr K(Kind kind, std::vector<std::pair<std::string, ArgValue>> args) {
  return Node::make(kind, std::move(args));
}
// Array literal node. The brackets are chosen at rendering: [1, 2] for DuckDB and BigQuery,
// ARRAY[1, 2] for Trino and PostgreSQL. Nested calls give nested arrays, as the flatten row does
// with [[1], [2]].
NodePtr Arr(NodeList items) { return array(std::move(items)); }
// Type node from its text. It is needed where a type sits inside another one, as in
// DataType::array_of(T("BIGINT")), or where a call takes a type node, as try_cast does here. The
// names are translated when rendered: BIGINT prints as INT64 for BigQuery.
NodePtr T(const char* text) { return DataType::build(text); }
// Lambda with named parameters. The body refers to a parameter through a plain Col of the same
// name, so the two spellings must agree: L({"x"}, ...) goes with Col("x"). One parameter prints as
// x -> ..., two print in parentheses as (x, i) -> ....
NodePtr L(std::vector<std::string> params, NodePtr body) {
  return lambda(std::move(params), std::move(body));
}
// Column without a table. Inside a lambda body or a comprehension it names the bound variable.
// Elsewhere, as in a[2], nothing in the expression defines it, so such rows give SQL text but
// carry nullptr in place of a value.
NodePtr Col(const char* name) { return column(name); }
// One-row, one-column subquery with no FROM clause. The same node serves three uses: on its own as
// a scalar value, as "this" of Exists, and as "query" of In. It brings its own parentheses, and
// the expected text has one pair in each case, as in EXISTS(SELECT 1 AS one), so the enclosing
// node must not add a second pair.
NodePtr Sub(const char* sql_value, const char* alias) {
  // (SELECT <value> AS alias)
  return subquery(select({alias_(raw_sql(sql_value), alias)}));
}

}  // namespace

// The vector is a function-local static: it is built on the first call, C++ guarantees that this
// happens once even with several threads, and the returned reference stays valid until static
// objects are destroyed at exit. Because it is const, callers can share it. The builders capture
// nothing, so they can be run in whatever order, and more than once.
const std::vector<Golden>& golden_cases() {
  // The fields of a row are positional: name, builder, four SQL strings, value. Swapping two
  // strings still compiles, so check the dialect order when adding a row. "!" stands in a
  // dialect's place when no SQL is listed for it, as for // in Trino. A nullptr value covers
  // results that are NULL, such as NULLIF(1, 1), and rows that list no value. In the control
  // character row the literal is split after \x1f because the following b is a hex digit and would
  // otherwise be read as part of the escape.
  static const std::vector<Golden> cases = {
      // ---- literals and leaves ----
      {"string", [] { return S("it's"); }, "'it''s'", "'it''s'", "'it\\'s'", "'it''s'", "it's"},
      // A control character is written as its escape where backslashes escape.
      {"string with a control character", [] { return S("a\x01\x1f" "b"); },
       "'a\x01\x1f" "b'", "'a\x01\x1f" "b'", "'a\\x01\\x1fb'", "'a\x01\x1f" "b'", nullptr},
      {"number", [] { return D("1.5"); }, "1.5", "1.5", "1.5", "1.5", "1.5"},
      {"negative", [] { return N(-3); }, "-3", "-3", "-3", "-3", "-3"},
      {"null", [] { return null(); }, "NULL", "NULL", "NULL", "NULL", nullptr},
      {"boolean", [] { return true_(); }, "TRUE", "TRUE", "TRUE", "TRUE", "true"},
      {"quoted identifier", [] { return column("My Col", "t"); }, "t.\"My Col\"", "t.\"My Col\"", "t.`My Col`",
       "t.\"My Col\"", nullptr},
      {"reserved word column", [] { return column("select", "", false); }, "select", "select", "`select`", "select",
       nullptr},
      {"hex string", [] { return K(Kind::HexString, {{"this", "AB"}}); }, "FROM_HEX('AB')", "X'AB'", "FROM_HEX('AB')",
       "DECODE('AB', 'hex')", "\\xAB"},
      {"json literal", [] { return K(Kind::JSON, {{"this", S("{\"a\":1}")}}); }, "JSON '{\"a\":1}'",
       "JSON '{\"a\":1}'", "JSON '{\"a\":1}'", "JSON '{\"a\":1}'", "{\"a\":1}"},
      {"placeholder", [] { return placeholder("start"); }, ":start", ":start", ":start", ":start", nullptr},
      {"raw sql", [] { return raw_sql("1 + 1"); }, "1 + 1", "1 + 1", "1 + 1", "1 + 1", "2"},

      // ---- operators ----
      {"arithmetic precedence", [] { return binary(Kind::Mul, binary(Kind::Add, N(1), N(2)), N(3)); },
       "(1 + 2) * 3", "(1 + 2) * 3", "(1 + 2) * 3", "(1 + 2) * 3", "9"},
      {"subtraction right operand", [] { return binary(Kind::Sub, N(10), binary(Kind::Sub, N(4), N(3))); },
       "10 - (4 - 3)", "10 - (4 - 3)", "10 - (4 - 3)", "10 - (4 - 3)", "9"},
      {"division", [] { return binary(Kind::Div, D("7.0"), N(2)); }, "7.0 / 2", "7.0 / 2", "7.0 / 2", "7.0 / 2",
       "3.5"},
      {"modulo", [] { return binary(Kind::Mod, N(7), N(3)); }, "7 % 3", "7 % 3", "MOD(7, 3)", "7 % 3", "1"},
      {"integer division", [] { return binary(Kind::IntDiv, N(7), N(2)); }, "7 // 2", "!", "DIV(7, 2)", "DIV(7, 2)",
       "3"},
      {"negation of negation", [] { return unary(Kind::Neg, N(-2)); }, "- -2", "- -2", "- -2", "- -2", "2"},
      {"concatenation", [] { return binary(Kind::DPipe, S("a"), S("b")); }, "'a' || 'b'", "'a' || 'b'",
       "'a' || 'b'", "'a' || 'b'", "ab"},
      {"comparison chain", [] { return and_({eq(N(1), N(1)), binary(Kind::LT, N(1), N(2))}); }, "1 = 1 AND 1 < 2",
       "1 = 1 AND 1 < 2", "1 = 1 AND 1 < 2", "1 = 1 AND 1 < 2", "true"},
      {"or inside and", [] { return and_({or_({false_(), true_()}), true_()}); }, "(FALSE OR TRUE) AND TRUE",
       "(FALSE OR TRUE) AND TRUE", "(FALSE OR TRUE) AND TRUE", "(FALSE OR TRUE) AND TRUE", "true"},
      {"not of and", [] { return not_(and_({true_(), false_()})); }, "NOT (TRUE AND FALSE)", "NOT (TRUE AND FALSE)",
       "NOT (TRUE AND FALSE)", "NOT (TRUE AND FALSE)", "true"},
      {"not equal", [] { return binary(Kind::NEQ, N(1), N(2)); }, "1 <> 2", "1 <> 2", "1 <> 2", "1 <> 2", "true"},
      {"null-safe equal", [] { return binary(Kind::NullSafeEQ, null(), null()); }, "NULL IS NOT DISTINCT FROM NULL",
       "NULL IS NOT DISTINCT FROM NULL", "NULL IS NOT DISTINCT FROM NULL", "NULL IS NOT DISTINCT FROM NULL", "true"},
      {"null-safe not equal", [] { return binary(Kind::NullSafeNEQ, N(1), null()); }, "1 IS DISTINCT FROM NULL",
       "1 IS DISTINCT FROM NULL", "1 IS DISTINCT FROM NULL", "1 IS DISTINCT FROM NULL", "true"},
      {"is null", [] { return is_null(null()); }, "NULL IS NULL", "NULL IS NULL", "NULL IS NULL", "NULL IS NULL",
       "true"},
      {"not is null", [] { return not_(is_null(N(1))); }, "NOT 1 IS NULL", "NOT 1 IS NULL", "NOT 1 IS NULL",
       "NOT 1 IS NULL", "true"},
      {"like escape", [] { return binary(Kind::Escape, binary(Kind::Like, S("a_b"), S("a!_b")), S("!")); },
       "'a_b' LIKE 'a!_b' ESCAPE '!'", "'a_b' LIKE 'a!_b' ESCAPE '!'", "'a_b' LIKE 'a!_b' ESCAPE '!'",
       "'a_b' LIKE 'a!_b' ESCAPE '!'", "true"},
      {"ilike", [] { return binary(Kind::ILike, S("ABC"), S("a%")); }, "'ABC' ILIKE 'a%'",
       "LOWER('ABC') LIKE LOWER('a%')", "LOWER('ABC') LIKE LOWER('a%')", "'ABC' ILIKE 'a%'", "true"},
      {"in list", [] { return K(Kind::In, {{"this", N(2)}, {"expressions", NodeList{N(1), N(2)}}}); }, "2 IN (1, 2)",
       "2 IN (1, 2)", "2 IN (1, 2)", "2 IN (1, 2)", "true"},
      {"between", [] { return K(Kind::Between, {{"this", N(2)}, {"low", N(1)}, {"high", N(3)}}); },
       "2 BETWEEN 1 AND 3", "2 BETWEEN 1 AND 3", "2 BETWEEN 1 AND 3", "2 BETWEEN 1 AND 3", "true"},
      {"bitwise and", [] { return binary(Kind::BitwiseAnd, N(6), N(3)); }, "6 & 3", "BITWISE_AND(6, 3)", "6 & 3",
       "6 & 3", "2"},
      {"bitwise or", [] { return binary(Kind::BitwiseOr, N(6), N(3)); }, "6 | 3", "BITWISE_OR(6, 3)", "6 | 3",
       "6 | 3", "7"},
      {"bitwise xor", [] { return binary(Kind::BitwiseXor, N(6), N(3)); }, "XOR(6, 3)", "BITWISE_XOR(6, 3)", "6 ^ 3",
       "6 # 3", "5"},
      {"shift left", [] { return binary(Kind::BitwiseLeftShift, N(1), N(3)); }, "1 << 3",
       "BITWISE_LEFT_SHIFT(1, 3)", "1 << 3", "1 << 3", "8"},
      {"shift right", [] { return binary(Kind::BitwiseRightShift, N(16), N(2)); }, "16 >> 2",
       "BITWISE_RIGHT_SHIFT(16, 2)", "16 >> 2", "16 >> 2", "4"},
      {"bitwise not", [] { return unary(Kind::BitwiseNot, N(0)); }, "~0", "BITWISE_NOT(0)", "~0", "~0", "-1"},
      // DuckDB reads & and << at one strength, left to right: the shift keeps its parentheses.
      {"bitwise and of a shift",
       [] { return binary(Kind::BitwiseAnd, N(6), binary(Kind::BitwiseLeftShift, N(1), N(2))); },
       "6 & (1 << 2)", "BITWISE_AND(6, BITWISE_LEFT_SHIFT(1, 2))", "6 & (1 << 2)", "6 & (1 << 2)",
       "4"},

      // ---- conditionals ----
      {"case", [] { return case_({{eq(N(1), N(2)), S("a")}}, S("b")); }, "CASE WHEN 1 = 2 THEN 'a' ELSE 'b' END",
       "CASE WHEN 1 = 2 THEN 'a' ELSE 'b' END", "CASE WHEN 1 = 2 THEN 'a' ELSE 'b' END",
       "CASE WHEN 1 = 2 THEN 'a' ELSE 'b' END", "b"},
      {"simple case", [] { return case_({{N(1), S("one")}}, nullptr, N(1)); }, "CASE 1 WHEN 1 THEN 'one' END",
       "CASE 1 WHEN 1 THEN 'one' END", "CASE 1 WHEN 1 THEN 'one' END", "CASE 1 WHEN 1 THEN 'one' END", "one"},
      {"if", [] { return if_(true_(), N(1), N(2)); }, "CASE WHEN TRUE THEN 1 ELSE 2 END", "IF(TRUE, 1, 2)",
       "IF(TRUE, 1, 2)", "CASE WHEN TRUE THEN 1 ELSE 2 END", "1"},
      {"coalesce", [] { return F("COALESCE", {null(), N(2), N(3)}); }, "COALESCE(NULL, 2, 3)", "COALESCE(NULL, 2, 3)",
       "COALESCE(NULL, 2, 3)", "COALESCE(NULL, 2, 3)", "2"},
      {"nullif", [] { return F("NULLIF", {N(1), N(1)}); }, "NULLIF(1, 1)", "NULLIF(1, 1)", "NULLIF(1, 1)",
       "NULLIF(1, 1)", nullptr},
      {"greatest", [] { return F("GREATEST", {N(1), N(5), N(3)}); }, "GREATEST(1, 5, 3)", "GREATEST(1, 5, 3)",
       "GREATEST(1, 5, 3)", "GREATEST(1, 5, 3)", "5"},
      {"least", [] { return F("LEAST", {N(4), N(2)}); }, "LEAST(4, 2)", "LEAST(4, 2)", "LEAST(4, 2)", "LEAST(4, 2)",
       "2"},

      // ---- casts and types ----
      {"cast varchar", [] { return cast(N(1), "VARCHAR"); }, "CAST(1 AS TEXT)", "CAST(1 AS VARCHAR)",
       "CAST(1 AS STRING)", "CAST(1 AS VARCHAR)", "1"},
      {"cast decimal", [] { return cast(S("3.14159"), "DECIMAL(10, 2)"); }, "CAST('3.14159' AS DECIMAL(10, 2))",
       "CAST('3.14159' AS DECIMAL(10, 2))", "CAST('3.14159' AS NUMERIC(10, 2))", "CAST('3.14159' AS DECIMAL(10, 2))",
       "3.14"},
      {"cast bigint", [] { return cast(S("5"), "BIGINT"); }, "CAST('5' AS BIGINT)", "CAST('5' AS BIGINT)",
       "CAST('5' AS INT64)", "CAST('5' AS BIGINT)", "5"},
      {"cast double", [] { return cast(S("1.5"), "DOUBLE"); }, "CAST('1.5' AS DOUBLE)", "CAST('1.5' AS DOUBLE)",
       "CAST('1.5' AS FLOAT64)", "CAST('1.5' AS DOUBLE PRECISION)", "1.5"},
      {"cast date", [] { return cast(S("2024-02-29"), "DATE"); }, "CAST('2024-02-29' AS DATE)",
       "CAST('2024-02-29' AS DATE)", "CAST('2024-02-29' AS DATE)", "CAST('2024-02-29' AS DATE)", "2024-02-29"},
      {"cast timestamptz", [] { return cast(S("2024-01-01 00:00:00+00"), "TIMESTAMPTZ"); },
       "CAST('2024-01-01 00:00:00+00' AS TIMESTAMPTZ)", "CAST('2024-01-01 00:00:00+00' AS TIMESTAMP(6) WITH TIME ZONE)",
       "CAST('2024-01-01 00:00:00+00' AS TIMESTAMP)", "CAST('2024-01-01 00:00:00+00' AS TIMESTAMPTZ)", nullptr},
      {"cast array", [] { return cast(Arr({N(1)}), DataType::array_of(T("BIGINT"))); }, "CAST([1] AS BIGINT[])",
       "CAST(ARRAY[1] AS ARRAY(BIGINT))", "CAST([1] AS ARRAY<INT64>)", "CAST(ARRAY[1] AS BIGINT[])", "[1]"},
      {"cast struct",
       [] {
         // PropertyEQ pairs a field name with its value, and the struct type repeats the name with
         // a type. The two are printed in different styles: DuckDB quotes the name in the value,
         // {'a': 1}, but not in the type, STRUCT(a BIGINT). The inner 1 is a bare literal with no
         // cast of its own, and Trino has "!" here even though the outer cast names a type; the
         // row for a typed struct puts the cast on the field value instead.
         return cast(K(Kind::Struct, {{"expressions", NodeList{binary(Kind::PropertyEQ, to_identifier("a"), N(1))}}}),
                     DataType::struct_of({{"a", T("BIGINT")}}));
       },
       "CAST({'a': 1} AS STRUCT(a BIGINT))", "!", "CAST(STRUCT(1 AS a) AS STRUCT<a INT64>)", "!", "{'a': 1}"},
      {"try cast", [] { return try_cast(S("x"), T("INT")); }, "TRY_CAST('x' AS INT)", "TRY_CAST('x' AS INTEGER)",
       "SAFE_CAST('x' AS INT64)", "!", nullptr},
      {"cast of cast is kept once", [] { return cast(cast(N(1), "BIGINT"), "BIGINT"); }, "CAST(1 AS BIGINT)",
       "CAST(1 AS BIGINT)", "CAST(1 AS INT64)", "CAST(1 AS BIGINT)", "1"},

      // ---- arrays, structs, maps ----
      {"array", [] { return Arr({N(1), N(2)}); }, "[1, 2]", "ARRAY[1, 2]", "[1, 2]", "ARRAY[1, 2]", "[1, 2]"},
      {"array size", [] { return F("ARRAY_SIZE", {Arr({N(1), N(2)})}); }, "ARRAY_LENGTH([1, 2])",
       "CARDINALITY(ARRAY[1, 2])", "ARRAY_LENGTH([1, 2])", "CARDINALITY(ARRAY[1, 2])", "2"},
      {"array contains", [] { return K(Kind::ArrayContains, {{"this", Arr({N(1), N(2)})}, {"expression", N(2)}}); },
       "ARRAY_CONTAINS([1, 2], 2)", "CONTAINS(ARRAY[1, 2], 2)",
       "EXISTS(SELECT 1 FROM UNNEST([1, 2]) AS _col WHERE _col = 2)", "ARRAY[1, 2] @> ARRAY[2]", "true"},
      {"array concat", [] { return F("ARRAY_CONCAT", {Arr({N(1)}), Arr({N(2)}), Arr({N(3)})}); },
       "LIST_CONCAT(LIST_CONCAT([1], [2]), [3])", "CONCAT(ARRAY[1], ARRAY[2], ARRAY[3])",
       "ARRAY_CONCAT([1], [2], [3])", "ARRAY_CAT(ARRAY_CAT(ARRAY[1], ARRAY[2]), ARRAY[3])", "[1, 2, 3]"},
      {"array filter", [] {
         // DuckDB and Trino take the lambda as it is, differing in the function name. BigQuery
         // gets a subquery instead: the parameter x becomes the alias of UNNEST, so the body x > 1
         // can move into WHERE unchanged. A subquery's rows have no promised order, hence WITH
         // OFFSET and ORDER BY _lu_pos, which keep the elements in their array order. For [1, 2,
         // 3] the 1 fails the test and [2, 3] remains.
         return K(Kind::ArrayFilter, {{"this", Arr({N(1), N(2), N(3)})},
                                      {"expression", L({"x"}, binary(Kind::GT, Col("x"), N(1)))}});
       },
       "LIST_FILTER([1, 2, 3], x -> x > 1)", "FILTER(ARRAY[1, 2, 3], x -> x > 1)",
       "ARRAY(SELECT x FROM UNNEST([1, 2, 3]) AS x WITH OFFSET AS _lu_pos WHERE x > 1 ORDER BY _lu_pos)", "!",
       "[2, 3]"},
      {"transform", [] {
         // Same subquery scheme as the filter for BigQuery, but the lambda body lands in the
         // select list rather than in WHERE, so the number of elements stays the same: 1 * 2 and 2
         // * 2 give [2, 4]. Sorting by the offset matters here as well, because sorting by the
         // computed value would change the order for other inputs.
         return K(Kind::Transform,
                  {{"this", Arr({N(1), N(2)})}, {"expression", L({"x"}, binary(Kind::Mul, Col("x"), N(2)))}});
       },
       "LIST_TRANSFORM([1, 2], x -> x * 2)", "TRANSFORM(ARRAY[1, 2], x -> x * 2)",
       "ARRAY(SELECT x * 2 FROM UNNEST([1, 2]) AS x WITH OFFSET AS _lu_pos ORDER BY _lu_pos)", "!", "[2, 4]"},
      {"transform with two parameters", [] {
         // The second parameter is the element's position, counted from 1. That is what the
         // expected value pins down: 5 + 1 and 6 + 2 give [6, 8], while counting from 0 would give
         // [5, 7]. The input values differ from their positions on purpose of the check, so that
         // exchanging x and i in the binding would be noticed in a non-symmetric body.
         return K(Kind::Transform,
                  {{"this", Arr({N(5), N(6)})}, {"expression", L({"x", "i"}, binary(Kind::Add, Col("x"), Col("i")))}});
       },
       "LIST_TRANSFORM([5, 6], (x, i) -> x + i)", "TRANSFORM(ARRAY[5, 6], (x, i) -> x + i)", "!", "!", "[6, 8]"},
      {"array slice", [] { return K(Kind::ArraySlice, {{"this", Arr({N(1), N(2), N(3)})}, {"start", N(2)}, {"end", N(3)}}); },
       "ARRAY_SLICE([1, 2, 3], 2, 3)", "SLICE(ARRAY[1, 2, 3], 2, 3)", "!", "!", "[2, 3]"},
      {"sort array descending", [] { return K(Kind::SortArray, {{"this", Arr({N(1), N(3), N(2)})}, {"asc", false_()}}); },
       "ARRAY_REVERSE_SORT([1, 3, 2])", "REVERSE(ARRAY_SORT(ARRAY[1, 3, 2]))",
       "ARRAY(SELECT _lu_e FROM UNNEST([1, 3, 2]) AS _lu_e WITH OFFSET AS _lu_pos ORDER BY _lu_e DESC NULLS LAST)", "!",
       "[3, 2, 1]"},
      {"sort array nulls first", [] {
         // Both flags are boolean nodes, not C++ booleans, and "nulls_first" is given explicitly,
         // unlike in the descending row. That changes the form of the output: DuckDB needs the
         // order spelled out as the two strings 'ASC' and 'NULLS FIRST'. Trino's ARRAY_SORT puts
         // nulls at the end and takes no such option, and its column has "!". BigQuery states the
         // null placement in the ORDER BY of its subquery. The NULL in the input makes the flag
         // visible: the result is [NULL, 1, 2].
         return K(Kind::SortArray, {{"this", Arr({N(2), null(), N(1)})}, {"asc", true_()}, {"nulls_first", true_()}});
       },
       "ARRAY_SORT([2, NULL, 1], 'ASC', 'NULLS FIRST')", "!",
       "ARRAY(SELECT _lu_e FROM UNNEST([2, NULL, 1]) AS _lu_e WITH OFFSET AS _lu_pos ORDER BY _lu_e ASC NULLS FIRST)",
       "!", "[NULL, 1, 2]"},
      {"array to string", [] { return F("ARRAY_TO_STRING", {Arr({S("a"), S("b")}), S("-")}); },
       "ARRAY_TO_STRING(['a', 'b'], '-')", "ARRAY_JOIN(ARRAY['a', 'b'], '-')", "ARRAY_TO_STRING(['a', 'b'], '-')",
       "ARRAY_TO_STRING(ARRAY['a', 'b'], '-')", "a-b"},
      {"array reverse", [] { return F("ARRAY_REVERSE", {Arr({N(1), N(2)})}); }, "ARRAY_REVERSE([1, 2])",
       "REVERSE(ARRAY[1, 2])", "ARRAY_REVERSE([1, 2])", "!", "[2, 1]"},
      {"array distinct", [] { return F("ARRAY_DISTINCT", {Arr({N(1), N(1)})}); }, "LIST_DISTINCT([1, 1])",
       "ARRAY_DISTINCT(ARRAY[1, 1])", "!", "!", "[1]"},
      {"array sum", [] { return F("ARRAY_SUM", {Arr({N(1), N(2)})}); }, "LIST_SUM([1, 2])", "!", "!", "!", "3"},
      {"array min", [] { return F("ARRAY_MIN", {Arr({N(4), N(2)})}); }, "LIST_MIN([4, 2])", "ARRAY_MIN(ARRAY[4, 2])",
       "(SELECT MIN(_lu_e) FROM UNNEST([4, 2]) AS _lu_e WITH OFFSET AS _lu_pos)", "!", "2"},
      {"generate series", [] { return F("GENERATE_SERIES", {N(1), N(3)}); }, "GENERATE_SERIES(1, 3)",
       "SEQUENCE(1, 3)", "GENERATE_ARRAY(1, 3)", "GENERATE_SERIES(1, 3)", "[1, 2, 3]"},
      {"flatten", [] { return F("FLATTEN", {Arr({Arr({N(1)}), Arr({N(2)})})}); }, "FLATTEN([[1], [2]])",
       "FLATTEN(ARRAY[ARRAY[1], ARRAY[2]])", "!", "!", "[1, 2]"},
      {"array position", [] { return F("ARRAY_POSITION", {Arr({N(5), N(6)}), N(6)}); }, "ARRAY_POSITION([5, 6], 6)",
       "ARRAY_POSITION(ARRAY[5, 6], 6)",
       "(SELECT MIN(_lu_pos) + 1 FROM UNNEST([5, 6]) AS _lu_e WITH OFFSET AS _lu_pos WHERE _lu_e IS NOT DISTINCT FROM 6)",
       "ARRAY_POSITION(ARRAY[5, 6], 6)", "2"},
      {"bracket", [] {
         // The index is written in the base named by "offset" and converted for each dialect. Here
         // 2 counted from 1 means the second element, 20. DuckDB, Trino and PostgreSQL also count
         // from 1 and keep [2]; a plain BigQuery subscript counts from 0, so it prints 2 - 1 =
         // [1].
         NodePtr b = bracket(Arr({N(10), N(20)}), {N(2)});
         // States the base of the index. Without it there is nothing to convert from, and the
         // index is printed as it stands: the row with a[i + 1] sets no offset and has the same
         // text in the four dialects. The integer type is spelled out so that the stored value is
         // a 64-bit integer whatever conversions ArgValue accepts.
         b->set("offset", ArgValue(std::int64_t{1}));
         return b;
       },
       "[10, 20][2]", "ARRAY[10, 20][2]", "[10, 20][1]", "ARRAY[10, 20][2]", "20"},
      {"safe bracket", [] {
         // Safe access asks for NULL instead of an error when the position is out of range. The
         // index conversion still applies: 2 counted from 1 becomes SAFE_OFFSET(1) in BigQuery,
         // while Trino's ELEMENT_AT counts from 1 and keeps 2.
         NodePtr b = bracket(Col("a"), {N(2)});
         b->set("offset", ArgValue(std::int64_t{1}));
         // This flag is what turns the subscript into ELEMENT_AT or SAFE_OFFSET. DuckDB and
         // PostgreSQL keep a[2], since a subscript past the end of an array already yields NULL
         // there. Dropping the flag would leave Trino and BigQuery with plain subscripts, which
         // raise an error in that case.
         b->set("safe", true);
         return b;
       },
       "a[2]", "ELEMENT_AT(a, 2)", "a[SAFE_OFFSET(1)]", "a[2]", nullptr},
      {"bracket with an expression position", [] { return bracket(Col("a"), {binary(Kind::Add, Col("i"), N(1))}); },
       "a[i + 1]", "a[i + 1]", "a[i + 1]", "a[i + 1]", nullptr},
      {"bracket from zero-based", [] {
         // The opposite direction of the conversion: index 0 counted from 0 is the first element,
         // so the dialects that count from 1 print 0 + 1 = a[1] and BigQuery keeps a[0].
         NodePtr b = bracket(Col("a"), {N(0)});
         // An offset of 0 is a real setting and differs from having none. Code that tested the
         // argument for being nonzero would treat this row like the one without an offset and
         // print a[0] in the four dialects.
         b->set("offset", ArgValue(std::int64_t{0}));
         return b;
       },
       "a[1]", "a[1]", "a[0]", "a[1]", nullptr},
      {"bracket slice", [] { return bracket(Arr({N(1), N(2), N(3)}), {binary(Kind::Slice, N(2), N(3))}); },
       "[1, 2, 3][2:3]", "ARRAY[1, 2, 3][2:3]", "[1, 2, 3][2:3]", "ARRAY[1, 2, 3][2:3]", "[2, 3]"},
      {"struct named", [] {
         // Two fields, to check both the separator and the mix of value types. The string is
         // quoted in the SQL, 'b': 'x', but bare in the expected value, {'a': 1, 'b': x}, because
         // that column holds the result as text and not as SQL. Trino and PostgreSQL have "!" for
         // these untyped named fields.
         return K(Kind::Struct, {{"expressions", NodeList{binary(Kind::PropertyEQ, to_identifier("a"), N(1)),
                                                           binary(Kind::PropertyEQ, to_identifier("b"), S("x"))}}});
       },
       "{'a': 1, 'b': 'x'}", "!", "STRUCT(1 AS a, 'x' AS b)", "!", "{'a': 1, 'b': x}"},
      {"struct typed on trino", [] {
         // A plain ROW(...) in Trino has unnamed fields, so the name a can come in through an
         // outer cast to ROW(a BIGINT). That cast needs a type for the field, which is found here
         // because the value is itself a cast to BIGINT. With a bare literal, as in the row
         // before, Trino has "!".
         return K(Kind::Struct,
                  {{"expressions", NodeList{binary(Kind::PropertyEQ, to_identifier("a"), cast(N(1), "BIGINT"))}}});
       },
       "{'a': CAST(1 AS BIGINT)}", "CAST(ROW(CAST(1 AS BIGINT)) AS ROW(a BIGINT))", "STRUCT(CAST(1 AS INT64) AS a)", "!",
       "{'a': 1}"},
      {"row", [] { return F("ROW", {N(1), S("x")}); }, "ROW(1, 'x')", "ROW(1, 'x')", "ROW(1, 'x')", "ROW(1, 'x')",
       nullptr},
      {"dot", [] {
         // The parentheses come from the explicit paren node; the struct literal is the operand of
         // the dot. The second argument of to_identifier asks for quoting, so the accessed name
         // prints as "a" in DuckDB and `a` in BigQuery, while the field name inside the struct,
         // made without that argument, stays bare in 7 AS a.
         return dot(paren(K(Kind::Struct, {{"expressions", NodeList{binary(Kind::PropertyEQ, to_identifier("a"), N(7))}}})),
                    to_identifier("a", true));
       },
       "({'a': 7}).\"a\"", "!", "(STRUCT(7 AS a)).`a`", "!", "7"},
      {"map", [] { return K(Kind::Map, {{"keys", Arr({S("k")})}, {"values", Arr({N(1)})}}); }, "MAP(['k'], [1])",
       "MAP(ARRAY['k'], ARRAY[1])", "!", "!", "{k=1}"},
      {"comprehension", [] {
         // The condition is tested on the source element, before the mapping. With [1, 2] the 1 is
         // dropped by x > 1 and 2 becomes 2 * 2, giving [4]. Testing the mapped value instead
         // would let 1 * 2 = 2 through and give [2, 4], so the data tells the two readings apart.
         // The loop variable is an identifier here, and the Col nodes in the other parts refer to
         // it by name.
         return K(Kind::Comprehension, {{"this", binary(Kind::Mul, Col("x"), N(2))},
                                        {"expression", to_identifier("x")},
                                        {"iterator", Arr({N(1), N(2)})},
                                        {"condition", binary(Kind::GT, Col("x"), N(1))}});
       },
       "[x * 2 FOR x IN [1, 2] IF x > 1]", "!", "!", "!", "[4]"},
      {"reduce", [] {
         // The accumulator is the first lambda parameter and the element the second. Starting at
         // 10, the steps are 11, 13 and 16; losing the initial value would give 6. The start value
         // comes last in DuckDB's LIST_REDUCE but second in Trino's REDUCE, which also requires a
         // function for the final result, supplied as the identity s -> s.
         return K(Kind::Reduce, {{"this", Arr({N(1), N(2), N(3)})},
                                 {"initial", N(10)},
                                 {"merge", L({"acc", "x"}, binary(Kind::Add, Col("acc"), Col("x")))}});
       },
       "LIST_REDUCE([1, 2, 3], (acc, x) -> acc + x, 10)", "REDUCE(ARRAY[1, 2, 3], 10, (acc, x) -> acc + x, s -> s)",
       "!", "!", "16"},

      // ---- text ----
      {"length", [] { return F("LENGTH", {S("abc")}); }, "LENGTH('abc')", "LENGTH('abc')", "LENGTH('abc')",
       "LENGTH('abc')", "3"},
      {"upper", [] { return F("UPPER", {S("ab")}); }, "UPPER('ab')", "UPPER('ab')", "UPPER('ab')", "UPPER('ab')", "AB"},
      {"substring", [] { return F("SUBSTRING", {S("hello"), N(2), N(3)}); }, "SUBSTRING('hello', 2, 3)",
       "SUBSTRING('hello', 2, 3)", "SUBSTRING('hello', 2, 3)", "SUBSTRING('hello', 2, 3)", "ell"},
      {"trim", [] { return F("TRIM", {S("  a ")}); }, "TRIM('  a ')", "TRIM('  a ')", "TRIM('  a ')", "TRIM('  a ')",
       "a"},
      {"trim leading", [] { return K(Kind::Trim, {{"this", S("xxa")}, {"expression", S("x")}, {"position", "LEADING"}}); },
       "TRIM(LEADING 'x' FROM 'xxa')", "TRIM(LEADING 'x' FROM 'xxa')", "LTRIM('xxa', 'x')",
       "TRIM(LEADING 'x' FROM 'xxa')", "a"},
      {"trim trailing blanks", [] { return K(Kind::Trim, {{"this", S("a  ")}, {"position", "TRAILING"}}); },
       "TRIM(TRAILING FROM 'a  ')", "TRIM(TRAILING FROM 'a  ')", "RTRIM('a  ')", "TRIM(TRAILING FROM 'a  ')",
       "a"},
      {"left pad", [] { return K(Kind::Pad, {{"this", S("7")}, {"expression", N(3)}, {"fill_pattern", S("0")}, {"is_left", true}}); },
       "LPAD('7', 3, '0')", "LPAD('7', 3, '0')", "LPAD('7', 3, '0')", "LPAD('7', 3, '0')", "007"},
      {"left", [] { return F("LEFT", {S("hello"), N(2)}); }, "LEFT('hello', 2)", "SUBSTRING('hello', 1, 2)",
       "LEFT('hello', 2)", "LEFT('hello', 2)", "he"},
      {"right", [] { return F("RIGHT", {S("hello"), N(2)}); }, "RIGHT('hello', 2)",
       "SUBSTRING('hello', GREATEST(LENGTH('hello') - 2 + 1, 1))", "RIGHT('hello', 2)", "RIGHT('hello', 2)", "lo"},
      {"strpos", [] { return F("STRPOS", {S("hello"), S("l")}); }, "STRPOS('hello', 'l')", "STRPOS('hello', 'l')",
       "STRPOS('hello', 'l')", "STRPOS('hello', 'l')", "3"},
      {"replace", [] { return F("REPLACE", {S("aXb"), S("X"), S("-")}); }, "REPLACE('aXb', 'X', '-')",
       "REPLACE('aXb', 'X', '-')", "REPLACE('aXb', 'X', '-')", "REPLACE('aXb', 'X', '-')", "a-b"},
      {"concat ws", [] { return F("CONCAT_WS", {S("-"), S("a"), S("b")}); }, "CONCAT_WS('-', 'a', 'b')",
       "CONCAT_WS('-', 'a', 'b')", "ARRAY_TO_STRING(['a', 'b'], '-')", "CONCAT_WS('-', 'a', 'b')", "a-b"},
      {"regexp like", [] { return F("REGEXP_LIKE", {S("abc"), S("b")}); }, "REGEXP_MATCHES('abc', 'b')",
       "REGEXP_LIKE('abc', 'b')", "REGEXP_CONTAINS('abc', 'b')", "'abc' ~ 'b'", "true"},
      {"regexp extract", [] { return F("REGEXP_EXTRACT", {S("a1b2"), S("[0-9]")}); }, "REGEXP_EXTRACT('a1b2', '[0-9]')",
       "REGEXP_EXTRACT('a1b2', '[0-9]')", "REGEXP_EXTRACT('a1b2', '[0-9]')", "(REGEXP_MATCH('a1b2', '[0-9]'))[1]", "1"},
      {"regexp replace", [] { return F("REGEXP_REPLACE", {S("aaa"), S("a"), S("b"), S("g")}); },
       "REGEXP_REPLACE('aaa', 'a', 'b', 'g')", "REGEXP_REPLACE('aaa', 'a', 'b', 'g')",
       "REGEXP_REPLACE('aaa', 'a', 'b', 'g')", "REGEXP_REPLACE('aaa', 'a', 'b', 'g')", "bbb"},
      {"split", [] { return F("SPLIT", {S("a,b"), S(",")}); }, "STR_SPLIT('a,b', ',')", "SPLIT('a,b', ',')",
       "SPLIT('a,b', ',')", "STRING_TO_ARRAY('a,b', ',')", "[a, b]"},
      {"split part", [] { return F("SPLIT_PART", {S("a,b"), S(","), N(2)}); }, "SPLIT_PART('a,b', ',', 2)",
       "SPLIT_PART('a,b', ',', 2)", "SPLIT('a,b', ',')[SAFE_ORDINAL(2)]", "SPLIT_PART('a,b', ',', 2)", "b"},
      {"levenshtein", [] { return F("LEVENSHTEIN", {S("ab"), S("ac")}); }, "LEVENSHTEIN('ab', 'ac')",
       "LEVENSHTEIN_DISTANCE('ab', 'ac')", "EDIT_DISTANCE('ab', 'ac')", "LEVENSHTEIN('ab', 'ac')", "1"},
      {"md5", [] { return F("MD5", {S("a")}); }, "MD5('a')", "LOWER(TO_HEX(MD5(TO_UTF8('a'))))", "TO_HEX(MD5('a'))",
       "MD5('a')", "0cc175b9c0f1b6a831c399e269772661"},
      {"starts with", [] { return F("STARTS_WITH", {S("abc"), S("a")}); }, "STARTS_WITH('abc', 'a')",
       "STARTS_WITH('abc', 'a')", "STARTS_WITH('abc', 'a')", "STARTS_WITH('abc', 'a')", "true"},
      {"anonymous keeps its name", [] { return F("my_Func", {N(1), N(2), N(3)}); }, "my_Func(1, 2, 3)",
       "my_Func(1, 2, 3)", "my_Func(1, 2, 3)", "my_Func(1, 2, 3)", nullptr},

      // ---- arithmetic functions ----
      {"power", [] { return F("POWER", {N(2), N(10)}); }, "POWER(2, 10)", "POWER(2, 10)", "POWER(2, 10)",
       "POWER(2, 10)", "1024.0"},
      {"round", [] { return F("ROUND", {D("2.567"), N(2)}); }, "ROUND(2.567, 2)", "ROUND(2.567, 2)", "ROUND(2.567, 2)",
       "ROUND(2.567, 2)", "2.57"},
      {"log with base", [] { return F("LOG", {N(2), N(8)}); }, "LOG(2, 8)", "LOG(2, 8)", "LOG(8, 2)", "LOG(2, 8)",
       "3.0"},
      {"log ten", [] { return F("LOG", {N(100)}); }, "LOG(100)", "LOG10(100)", "LOG10(100)", "LOG(100)", "2.0"},
      {"pi", [] { return F("PI", {}); }, "PI()", "PI()", "ACOS(-1)", "PI()", "3.141592653589793"},
      {"degrees", [] { return F("DEGREES", {F("PI", {})}); }, "DEGREES(PI())", "DEGREES(PI())",
       "(ACOS(-1)) * 180 / ACOS(-1)", "DEGREES(PI())", "180.0"},
      {"is nan", [] { return F("ISNAN", {cast(S("NaN"), "DOUBLE")}); }, "ISNAN(CAST('NaN' AS DOUBLE))",
       "IS_NAN(CAST('NaN' AS DOUBLE))", "IS_NAN(CAST('NaN' AS FLOAT64))", "!", "true"},
      {"is inf", [] { return F("ISINF", {cast(S("Infinity"), "DOUBLE")}); }, "ISINF(CAST('Infinity' AS DOUBLE))",
       "IS_INFINITE(CAST('Infinity' AS DOUBLE))", "IS_INF(CAST('Infinity' AS FLOAT64))", "!", "true"},
      {"factorial", [] { return F("FACTORIAL", {N(5)}); }, "FACTORIAL(5)", "!", "!", "FACTORIAL(5)", "120"},
      {"width bucket", [] { return F("WIDTH_BUCKET", {D("5.5"), N(0), N(10), N(5)}); }, "WIDTH_BUCKET(5.5, 0, 10, 5)",
       "WIDTH_BUCKET(5.5, 0, 10, 5)", "WIDTH_BUCKET(5.5, 0, 10, 5)", "WIDTH_BUCKET(5.5, 0, 10, 5)", nullptr},
      {"sign", [] { return F("SIGN", {N(-4)}); }, "SIGN(-4)", "SIGN(-4)", "SIGN(-4)", "SIGN(-4)", "-1"},

      // ---- date and time ----
      {"interval", [] { return interval(S("3"), "DAY"); }, "INTERVAL '3' DAY", "INTERVAL '3' DAY", "INTERVAL '3' DAY",
       "INTERVAL '3 DAY'", "3 days"},
      {"interval of an expression", [] { return interval(binary(Kind::Add, N(1), N(2)), "DAY"); },
       "INTERVAL (1 + 2) DAY", "(1 + 2) * INTERVAL '1' DAY", "INTERVAL (1 + 2) DAY", "INTERVAL (1 + 2) DAY", "3 days"},
      {"date trunc", [] { return K(Kind::DateTrunc, {{"unit", var("MONTH")}, {"this", cast(S("2024-05-17"), "DATE")}}); },
       "DATE_TRUNC('MONTH', CAST('2024-05-17' AS DATE))", "DATE_TRUNC('MONTH', CAST('2024-05-17' AS DATE))",
       "DATE_TRUNC(CAST('2024-05-17' AS DATE), MONTH)", "DATE_TRUNC('MONTH', CAST('2024-05-17' AS DATE))", "2024-05-01"},
      {"date diff", [] {
         // "this" is the later date and "expression" the one subtracted from it, so the result is
         // 10 - 1 = 9 days; exchanging them would give -9. The printed order varies: DuckDB and
         // Trino take the unit, the start and then the end, BigQuery the end, the start and then
         // the unit. The unit is a var node rather than a string because it is printed as 'DAY' in
         // the first form and as the bare keyword DAY in the second.
         return K(Kind::DateDiff, {{"this", cast(S("2024-01-10"), "DATE")},
                                   {"expression", cast(S("2024-01-01"), "DATE")},
                                   {"unit", var("DAY")}});
       },
       "DATE_DIFF('DAY', CAST('2024-01-01' AS DATE), CAST('2024-01-10' AS DATE))",
       "DATE_DIFF('DAY', CAST('2024-01-01' AS DATE), CAST('2024-01-10' AS DATE))",
       "DATE_DIFF(CAST('2024-01-10' AS DATE), CAST('2024-01-01' AS DATE), DAY)", "!", "9"},
      {"date add", [] {
         // The dates cross a month end: January has 31 days, so 30 January plus 3 days is 2
         // February. DuckDB prints an addition of an interval to a date, which yields a timestamp,
         // and this is why the expected value carries 00:00:00. The count is a number node, and
         // its quoting depends on the dialect: INTERVAL 3 DAY in DuckDB and BigQuery, INTERVAL '3
         // DAY' in PostgreSQL.
         return K(Kind::DateAdd, {{"this", cast(S("2024-01-30"), "DATE")}, {"expression", N(3)}, {"unit", var("DAY")}});
       },
       "CAST('2024-01-30' AS DATE) + INTERVAL 3 DAY", "DATE_ADD('DAY', 3, CAST('2024-01-30' AS DATE))",
       "DATE_ADD(CAST('2024-01-30' AS DATE), INTERVAL 3 DAY)", "CAST('2024-01-30' AS DATE) + INTERVAL '3 DAY'",
       "2024-02-02 00:00:00"},
      {"extract", [] { return K(Kind::Extract, {{"this", var("YEAR")}, {"expression", cast(S("2024-05-17"), "DATE")}}); },
       "EXTRACT(YEAR FROM CAST('2024-05-17' AS DATE))", "EXTRACT(YEAR FROM CAST('2024-05-17' AS DATE))",
       "EXTRACT(YEAR FROM CAST('2024-05-17' AS DATE))", "EXTRACT(YEAR FROM CAST('2024-05-17' AS DATE))", "2024"},
      {"at time zone", [] {
         // The type name TIMESTAMP without a time zone is translated: BigQuery calls it DATETIME,
         // since its own TIMESTAMP is a point in time, and for Trino the precision is written out
         // as TIMESTAMP(6). The row for casting to TIMESTAMPTZ shows the counterpart, which
         // becomes TIMESTAMP in BigQuery.
         return K(Kind::AtTimeZone, {{"this", cast(S("2024-01-01 12:00:00"), "TIMESTAMP")}, {"zone", S("UTC")}});
       },
       "CAST('2024-01-01 12:00:00' AS TIMESTAMP) AT TIME ZONE 'UTC'",
       "CAST('2024-01-01 12:00:00' AS TIMESTAMP(6)) AT TIME ZONE 'UTC'",
       "CAST('2024-01-01 12:00:00' AS DATETIME) AT TIME ZONE 'UTC'",
       "CAST('2024-01-01 12:00:00' AS TIMESTAMP) AT TIME ZONE 'UTC'", nullptr},
      {"unix to time", [] { return F("UNIX_TO_TIME", {N(0)}); }, "TO_TIMESTAMP(0)", "FROM_UNIXTIME(0)",
       "TIMESTAMP_SECONDS(0)", "TO_TIMESTAMP(0)", nullptr},
      {"time to unix", [] { return F("TIME_TO_UNIX", {cast(S("1970-01-02"), "TIMESTAMP")}); },
       "EPOCH(CAST('1970-01-02' AS TIMESTAMP))", "TO_UNIXTIME(CAST('1970-01-02' AS TIMESTAMP(6)))",
       "UNIX_SECONDS(CAST('1970-01-02' AS DATETIME))", "EXTRACT(EPOCH FROM CAST('1970-01-02' AS TIMESTAMP))",
       "86400.0"},
      {"time to str", [] { return F("TIME_TO_STR", {cast(S("2024-05-17"), "DATE"), S("%Y")}); },
       "STRFTIME(CAST('2024-05-17' AS DATE), '%Y')", "DATE_FORMAT(CAST('2024-05-17' AS DATE), '%Y')",
       "FORMAT_TIMESTAMP('%Y', CAST('2024-05-17' AS DATE))", "TO_CHAR(CAST('2024-05-17' AS DATE), '%Y')", "2024"},
      {"date from parts", [] { return F("DATE_FROM_PARTS", {N(2024), N(2), N(29)}); }, "MAKE_DATE(2024, 2, 29)", "!",
       "DATE(2024, 2, 29)", "MAKE_DATE(2024, 2, 29)", "2024-02-29"},
      {"make interval", [] { return K(Kind::MakeInterval, {{"year", N(1)}, {"day", N(2)}}); },
       "TO_YEARS(1) + TO_DAYS(2)", "!", "MAKE_INTERVAL(year => 1, day => 2)", "MAKE_INTERVAL(years => 1, days => 2)",
       "1 year 2 days"},
      {"current timestamp", [] { return F("CURRENT_TIMESTAMP", {}); }, "CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP",
       "CURRENT_TIMESTAMP()", "CURRENT_TIMESTAMP", nullptr},

      // ---- JSON ----
      {"json extract", [] { return F("JSON_EXTRACT", {S("{\"a\": {\"b\": 1}}"), S("$.a")}); },
       "'{\"a\": {\"b\": 1}}' -> '$.a'", "JSON_EXTRACT('{\"a\": {\"b\": 1}}', '$.a')",
       "JSON_EXTRACT('{\"a\": {\"b\": 1}}', '$.a')", "'{\"a\": {\"b\": 1}}' -> '$.a'", "{\"b\":1}"},
      {"json extract scalar", [] { return F("JSON_EXTRACT_SCALAR", {S("{\"a\": \"x\"}"), S("$.a")}); },
       "'{\"a\": \"x\"}' ->> '$.a'", "JSON_EXTRACT_SCALAR('{\"a\": \"x\"}', '$.a')",
       "JSON_EXTRACT_SCALAR('{\"a\": \"x\"}', '$.a')", "'{\"a\": \"x\"}' ->> '$.a'", "x"},
      {"parse json", [] { return F("PARSE_JSON", {S("[1]")}); }, "JSON('[1]')", "JSON_PARSE('[1]')",
       "PARSE_JSON('[1]')", "CAST('[1]' AS JSON)", "[1]"},

      // ---- aggregates and windows (over a VALUES list) ----
      {"count star", [] { return F("COUNT", {star()}); }, "COUNT(*)", "COUNT(*)", "COUNT(*)", "COUNT(*)", "1"},
      {"count distinct", [] { return F("COUNT", {K(Kind::Distinct, {{"expressions", NodeList{N(1)}}})}); },
       "COUNT(DISTINCT 1)", "COUNT(DISTINCT 1)", "COUNT(DISTINCT 1)", "COUNT(DISTINCT 1)", "1"},
      {"sum", [] { return F("SUM", {N(4)}); }, "SUM(4)", "SUM(4)", "SUM(4)", "SUM(4)", "4"},
      {"any value", [] { return F("ANY_VALUE", {N(4)}); }, "ANY_VALUE(4)", "ARBITRARY(4)", "ANY_VALUE(4)",
       "ANY_VALUE(4)", "4"},
      {"array agg", [] { return F("ARRAY_AGG", {N(4)}); }, "ARRAY_AGG(4)", "ARRAY_AGG(4)", "ARRAY_AGG(4)",
       "ARRAY_AGG(4)", "[4]"},
      {"group concat", [] { return K(Kind::GroupConcat, {{"this", S("a")}, {"separator", S(";")}}); },
       "STRING_AGG('a', ';')", "ARRAY_JOIN(ARRAY_AGG('a'), ';')", "STRING_AGG('a', ';')", "STRING_AGG('a', ';')", "a"},
      {"bool and", [] { return F("BOOL_AND", {true_()}); }, "BOOL_AND(TRUE)", "BOOL_AND(TRUE)", "LOGICAL_AND(TRUE)",
       "BOOL_AND(TRUE)", "true"},
      {"count if", [] { return F("COUNT_IF", {true_()}); }, "COUNT(CASE WHEN TRUE THEN 1 END)", "COUNT_IF(TRUE)", "COUNTIF(TRUE)",
       "COUNT(*) FILTER(WHERE TRUE)", "1"},
      {"median", [] { return F("MEDIAN", {N(3)}); }, "MEDIAN(3)", "!", "!",
       "PERCENTILE_CONT(0.5) WITHIN GROUP (ORDER BY 3)", "3.0"},
      {"percentile cont", [] { return K(Kind::PercentileCont, {{"this", N(3)}, {"expression", D("0.5")}}); },
       "QUANTILE_CONT(3, 0.5)", "!", "!", "PERCENTILE_CONT(0.5) WITHIN GROUP (ORDER BY 3)", "3.0"},
      {"approx quantile", [] { return K(Kind::ApproxQuantile, {{"this", N(3)}, {"quantile", D("0.5")}}); },
       "APPROX_QUANTILE(3, 0.5)", "APPROX_PERCENTILE(3, 0.5)", "!", "!", "3"},
      {"arg max", [] { return F("ARG_MAX", {S("a"), N(1)}); }, "ARG_MAX('a', 1)", "MAX_BY('a', 1)", "MAX_BY('a', 1)",
       "!", "a"},
      {"bit xor agg", [] { return F("BIT_XOR", {N(5)}); }, "BIT_XOR(5)", "BITWISE_XOR_AGG(5)", "BIT_XOR(5)",
       "BIT_XOR(5)", "5"},
      {"approx distinct", [] { return F("APPROX_DISTINCT", {N(5)}); }, "APPROX_COUNT_DISTINCT(5)",
       "APPROX_DISTINCT(5)", "APPROX_COUNT_DISTINCT(5)", "COUNT(DISTINCT 5)", "1"},
      {"filter", [] { return K(Kind::Filter, {{"this", F("COUNT", {star()})}, {"expression", K(Kind::Where, {{"this", false_()}})}}); },
       "COUNT(*) FILTER(WHERE FALSE)", "COUNT(*) FILTER(WHERE FALSE)", "!", "COUNT(*) FILTER(WHERE FALSE)", "0"},
      {"window", [] {
         // The arguments are the function, the partition list, the order list and the frame. True
         // as the second argument of ordered means descending; without it no direction is printed,
         // as in the LAG row. The frame has no side for its end because CURRENT ROW takes neither
         // PRECEDING nor FOLLOWING. Without a FROM clause there is one input row, so the row
         // number is 1; for the same reason LAG finds no earlier row and returns its default, 9.
         return window(F("ROW_NUMBER", {}), {N(1)}, {ordered(N(2), true)},
                       K(Kind::WindowSpec, {{"kind", "ROWS"}, {"start", "UNBOUNDED"}, {"start_side", "PRECEDING"},
                                            {"end", "CURRENT ROW"}}));
       },
       "ROW_NUMBER() OVER (PARTITION BY 1 ORDER BY 2 DESC ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)",
       "ROW_NUMBER() OVER (PARTITION BY 1 ORDER BY 2 DESC ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)",
       "ROW_NUMBER() OVER (PARTITION BY 1 ORDER BY 2 DESC ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)",
       "ROW_NUMBER() OVER (PARTITION BY 1 ORDER BY 2 DESC ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)", "1"},
      {"ignore nulls", [] { return window(unary(Kind::IgnoreNulls, F("FIRST_VALUE", {null()})), {}, {}); },
       "FIRST_VALUE(NULL IGNORE NULLS) OVER ()", "FIRST_VALUE(NULL) IGNORE NULLS OVER ()",
       "FIRST_VALUE(NULL IGNORE NULLS) OVER ()", "!", nullptr},
      {"ordered aggregate ignoring nulls",
       [] {
         // An ordered aggregate is expressed by wrapping its argument: the Order node holds the
         // aggregated value 4 as "this" and the sort keys in "expressions". It then takes the
         // place of the plain argument inside ArrayAgg.
         NodePtr order = K(Kind::Order, {{"this", N(4)}, {"expressions", NodeList{ordered(N(1))}}});
         // IgnoreNulls goes around the whole aggregate, and the renderer decides where the words
         // land. DuckDB wants them inside the parentheses after ORDER BY, BigQuery inside but
         // before ORDER BY, and Trino after the closing parenthesis. The FIRST_VALUE row uses the
         // same wrapper inside a window, where the words must come before OVER.
         return unary(Kind::IgnoreNulls, K(Kind::ArrayAgg, {{"this", order}}));
       },
       "ARRAY_AGG(4 ORDER BY 1 IGNORE NULLS)", "ARRAY_AGG(4 ORDER BY 1) IGNORE NULLS",
       "ARRAY_AGG(4 IGNORE NULLS ORDER BY 1)", "!", nullptr},
      {"lag", [] { return window(F("LAG", {N(1), N(1), N(9)}), {}, {ordered(N(1))}); },
       "LAG(1, 1, 9) OVER (ORDER BY 1)", "LAG(1, 1, 9) OVER (ORDER BY 1)", "LAG(1, 1, 9) OVER (ORDER BY 1)",
       "LAG(1, 1, 9) OVER (ORDER BY 1)", "9"},

      // ---- subqueries in expressions ----
      {"scalar subquery", [] { return Sub("41 + 1", "v"); }, "(SELECT 41 + 1 AS v)", "(SELECT 41 + 1 AS v)",
       "(SELECT 41 + 1 AS v)", "(SELECT 41 + 1 AS v)", "42"},
      {"exists", [] { return K(Kind::Exists, {{"this", Sub("1", "one")}}); }, "EXISTS(SELECT 1 AS one)",
       "EXISTS(SELECT 1 AS one)", "EXISTS(SELECT 1 AS one)", "EXISTS(SELECT 1 AS one)", "true"},
      {"in subquery", [] { return K(Kind::In, {{"this", N(1)}, {"query", Sub("1", "one")}}); },
       "1 IN (SELECT 1 AS one)", "1 IN (SELECT 1 AS one)", "1 IN (SELECT 1 AS one)", "1 IN (SELECT 1 AS one)", "true"},
  };
  // Returned by reference, so repeated calls see the same rows at the same addresses, and a caller
  // may keep a pointer to a row between calls.
  return cases;
}

}  // namespace sqltree_test
