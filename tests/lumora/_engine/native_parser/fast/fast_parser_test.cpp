// The fast parser against the generated parser: for the statements it covers it must build
// the generated parser's tree exactly, and elsewhere it must give up.
// The generated header comes before gtest's: it declares a member named TEST.
#include "tree_compare.hpp"

#include <string>

#include "lumora/_engine/native_parser/tree_height.hpp"

#include <gtest/gtest.h>

namespace lumora::native_parser::testing {
namespace {

struct Case {
  const char* text;
  bool covered;  // whether the fast path builds the tree
};

const Case kCases[] = {
    // Clauses of a selection, names with separators, aliases and several statements.
    {"SELECT A.B, C AS D, E:F FROM T1 AS X, N.T2 WHERE A > 1 AND NOT B OR C IS NOT NULL "
     "ORDER BY A DESC NULLS LAST, B LIMIT 10",
     true},
    {"SELECT 1; RETURN 2;", true},
    {"(SELECT A FROM T ORDER BY A) LIMIT 5 OFFSET 2", true},
    {"SELECT A LIMIT 2, 3", true},
    {"SELECT A OFFSET 1 ROWS LIMIT 3", true},
    {"SELECT *, T.*, U:* FROM T", true},
    {"SELECT DISTINCT A, B, FROM T", true},
    {"WITH A := 1, B =: A + 1, SELECT A", true},
    {"WITH A := 1, B := A + 1 SELECT A, B", true},
    {"DEFINE X := 1 RETURN X COMMENT 'THE X'", true},
    {"CONST A := 1, B =: 2, WITH C := A SELECT C", true},
    // The other statements the fast path reads.
    {"USE A.B AS C, D; EXPLAIN SELECT 1; EXPLAIN; FORMAT EXPLAIN USE E; FORMAT", true},
    {"CREATE OR REPLACE TEMPORARY FEATURE IF NOT EXISTS A.B IN N.M IF EMPTY AS X + 1 FROM T, U",
     true},
    {"CREATE FEATURE X AS 1; CREATE FEATURE Y AS SELECT 1 AS Z; CREATE FEATURE W AS (1)", true},
    // Operators: precedence, associativity, prefixes and the number that owns its minus.
    {"SELECT -1, - X, -X.Y, +2, ~Y, 2 ** 3 ^ 4 * 5 / 6 // 7 % 8 + 9 - 10 << 1 >> 2 & 3 | 4 || 'Z'",
     true},
    {"SELECT A OR B AND C OR NOT D AND E, NOT NOT F", false},
    {"SELECT A OR B AND C OR NOT D AND E", true},
    {"SELECT -A AT TIME ZONE 'UTC' + 1, B AT TIME ZONE INTERVAL - '1' AT TIME ZONE 'X'", true},
    {"SELECT A = B <> C, A < B <= C > D >= E, A == B, A BETWEEN 1 AND 2 + 3", true},
    {"SELECT A NOT BETWEEN B AND C, B NOT IN (1, 2,), C LIKE 'X%' ESCAPE '!', D NOT ILIKE E, "
     "F IS DISTINCT FROM G, H IS NOT NULL::INT, I DISPLAYS AS J",
     true},
    // Calls: generic, keyword-named, special forms and aggregates.
    {"SELECT F(A, B,), G(), \"Q\"(1), DATE(X), COUNT(*), COUNT(DISTINCT A), "
     "SUM(X ORDER BY Y DESC LIMIT 2), MAX(A, B), COUNT()",
     true},
    {"SELECT COALESCE(A, B,), LEAST(1, 2), GREATEST(3), CONCAT(), FORMAT('%S', X), ANY(X, Y), "
     "MERGE(A), ARRAY_BOOL_OR(B), COALESCE()",
     true},
    {"SELECT CAST(A AS DECIMAL(10, 2)), TRY_CAST(B AS TIMESTAMP(3)), CAST(C), "
     "CAST(CASE WHEN X THEN 1 END AS INT64 #F.G), A::INT[][], B::ARRAY<VARCHAR>, C::(BOOL)",
     true},
    {"SELECT CASE WHEN A THEN 1 WHEN B THEN 2 ELSE 3 END, CASE X WHEN 1 THEN 'A' END", true},
    {"SELECT CASE WHEN WHEN A THEN 1 END", false},
    // Literals, constructors, subscripts and method calls.
    {"SELECT DATE '2020-01-01', TIMESTAMP - '1', FEATURE `X`, TRUE, FALSE, NULL, 1.5, 2E3, "
     "$1, ?",
     true},
    {"SELECT ARRAY[1, 2,], LIST(), ROW(A AS X, Y := 2,), STRUCT[Z]", true},
    {"SELECT INPUT(ROW<A ARRAY<INT>, B ROW<C INT>, DATE, INT INT>), EVAL_CONST(1 + 2 AS BIGINT), "
     "EXTRACT(YEAR FROM D), EXTRACT(R, 2)",
     true},
    {"SELECT A[1], A[1, 2], A[1:2], A[-1:], A[1:2:], B[X AS Y, Z], C.D(E), F(X).G(), H->I(1)",
     true},
    {"SELECT (SELECT A FROM T), (1 + 2) * 3, ((A)), EVAL_AS_LITERAL(X)", true},
    {"SELECT (SELECT) FROM T", true},
    // Keywords that are also names.
    {"SELECT COUNT, DATE, SELECT.FROM FROM ORDER AS LIMIT", true},
    {"SELECT A IS B, C.D IS NOT E COMMENT 'X', F IS NULL, G IS NOT DISTINCT FROM H", true},
    {"SELECT TRUE.A, NULL:B, FALSE.F(1), DISTINCT, NOT COUNT(*) FROM T", true},
    {"SELECT TRUE((SELECT 1 FROM T), 1)", false},
    {"SELECT A ORDER BY NOT DESC", false},
    {"SELECT A IS BIND_VALUES(X)", true},
    {"SELECT NOT (A = 1 OR B), NOT (A) AND C, NOT (A, B,) IS NULL", true},
    {"SELECT NOT (SELECT 1)", false},
    // Keyword call forms, and the generic call that the same keyword makes outside them.
    {"SELECT TRANSFORM(A USING (SELECT B FROM T) WITH (K = 1, L := 'X',)), TRANSFORM(A), "
     "MACRO(B USING A, C), MACRO(X)",
     true},
    {"SELECT EXTEND(X WITH 1 + 2 AS F, G := 3 VIA A, B BIND TO C, D ON P AND Q), EXTEND(X), "
     "CARRY(A AS B, C INTO D), CARRY(E)",
     true},
    {"SELECT RELATED(N VIA K BIND TO B ON P), RELATED_EXTEND(N), RELATED(A, B), "
     "VARIANT(B REPLACING A, C WITH 10, 11), VARIANT(Z)",
     true},
    {"SELECT SOURCE_REDIS('X' WITH (U = 'A')), SOURCE_HTTP(1, 2), "
     "EXTERNAL_SQL('Q' ON C AS ROW<A INT> WITH (P = 1)), EXTERNAL_SQL_QUERY(Q ON C), "
     "EXTERNAL_VIEW(Q)",
     true},
    {"SELECT B |> EXTEND(X AS A) AS F, B -> CARRY(X AS Y) AS G, B.RELATED(X BIND TO Y) AS H, "
     "C.TRANSFORM(SELECT D FROM T) WITH (K = 1), C.EXTEND(A := 1 BIND TO B ON P).CARRY(), "
     "E.RELATED(X, Y), E.TRANSFORM(X), E.TRANSFORM(SELECT 1) AS F FROM T",
     true},
    {"SELECT E.TRANSFORM(SELECT 1)", false},
    // A plain argument list that the chained form also reads: the runtime reports the
    // ambiguity, which a tree of the fast path would lose.
    {"SELECT B -> CARRY(X)", false},
    {"SELECT E.RELATED(X)", false},
    {"SELECT E.EXTEND(X, Y)", false},
    {"SELECT D.EXTEND(VIA)", false},
    // VIA and ON after an operand show the form: no argument list holds them there.
    {"SELECT B.EXTEND(X VIA Y), C.RELATED(1 ON P)", true},
    // A comma before the form's keyword leaves a generic call (the keyword is a name).
    {"SELECT EXTEND(A, WITH), MACRO(A, USING), POSITION(A, IN)", true},
    // Syntax errors and what the fast path leaves to the generated parser.
    {"SELECT FROM WHERE", false},
    {"SELECT A,, B", false},
    {"SELECT A;;", false},
    {"", false},
    {"CREATE FEATURES AS SELECT 1; CREATE TEMPORARY FEATURES IN N AS (SELECT A ORDER BY A); "
     "CREATE FEATURES AS A + 1",
     true},
    {"CREATE FEATURES AS (SELECT A) ORDER BY A", false},
    {"START TRANSACTION; COMMIT; DESCRIBE A, B.C; DESC D", true},
    {"EXPLAIN (A) SELECT 1", true},
    // Option blocks; a parenthesised selection after EXPLAIN reads two ways.
    {"EXPLAIN (VERBOSE, DEPTH 2, MODE 'X', F(A := 1, B AS C, D IS NULL),); "
     "FORMAT (X) EXPLAIN SELECT 1; DESCRIBE (Y) A, B",
     true},
    {"EXPLAIN (SELECT 1)", false},
    {"EXPLAIN (F(A IS 1, B IS NOT C + 1))", true},
    // Entity specifications: SHOW, DROP and ALTER, with the clause keywords as names.
    {"SHOW FEATURES; SHOW ALL MY FEATURES IF EXISTS (V) A.B, C LIKE 'X%' IN N UP TO LEVEL 2 "
     "WHERE X > 1 ORDER BY A DESC LIMIT 3; SHOW CREATE FEATURE (V) A, B; SHOW FUNCTIONS FROM N",
     true},
    {"DROP FEATURE IF EXISTS A.B; DROP RECENT FEATURES IF POSSIBLE WHERE A LIMIT 1 OFFSET 2", true},
    {"ALTER FEATURE A SET COMMENT = 'X', B := 1 + 2, POSITION FIRST,; "
     "ALTER FEATURES LIKE 'A%' ADD X = DEFAULT; ALTER FEATURE F REMOVE POSITION AFTER G",
     true},
    {"SHOW FEATURES WHERE X; SHOW FEATURES ORDER BY A; SHOW FEATURES LIMIT 1", true},
    {"SHOW FEATURES LIKE", false},
    {"SHOW FEATURES IN, B", false},
    {"ALTER FEATURES SET SET A = 1", false},
    {"ALTER FEATURE F SET A = DEFAULT + 1", true},
    {"SHOW FEATURES LIKE 1", false},
    // A comma before a clause keyword or the selection is the trailing one, unless the
    // keyword can be an item's name there.
    {"SELECT A, ORDER BY A; SELECT B, LIMIT 2; SELECT C, GROUP BY C; SELECT D, FROM T, U", true},
    {"WITH A := 1, SELECT A; WITH B := 2, RETURN COUNT(B)", true},
    {"SELECT A, ORDER", true},
    {"WITH A := 1, SELECT AS B", false},
    {"SELECT RANK() OVER (ORDER BY A), SUM(DISTINCT X) FILTER (WHERE Y) OVER (PARTITION BY A, B "
     "ORDER BY C ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW), LAG(X, 1 IGNORE NULLS) "
     "OVER (RANGE 2 FOLLOWING), COUNT(*) WITHIN (WHERE Z), ROW_NUMBER() OVER ()",
     true},
    {"SELECT RANK() AS R", true},
    {"SELECT SUM(X) GROUP BY Y", true},
    {"SELECT A GROUP BY A, B HAVING C ORDER BY A; SELECT A HAVING C", true},
    // Binding sources, as items, in FOR clauses and as relations.
    {"SELECT K FROM BIND_VALUES(X) AS T, BIND_VALUES FOR CROSS (K, V) := BIND_COLUMNS(ID, VAL, "
     "FROM TABLE(MY.T (X))), W =: BIND_VALUES(A) WITH ORDINALITY, NESTED Q := BIND_VALUE(1),",
     true},
    {"SELECT BIND_SQL(SELECT ') ' /* ) */ (X)) AS (A, B), BIND_VALUE(1) AS Z", true},
    {"SELECT X := BIND_VALUE(1) + 1", true},
    {"SELECT BIND_VALUE(1) + 2, BIND_VALUES(A, B), BIND_SQL(1) AS C", true},
    {"SELECT A FROM BIND_SQL_OR(QUERY(Q))", true},
    {"SELECT BIND_SQL_OR(QUERY(Q) FOR TABLE T, QUERY(R) FOR TABLES (A, B), FOR KEYSET 'K') AS X, "
     "@BIND_KEYSET(F, 1) AS K FROM @BIND_KEYSET(G) FOR (C) := @BIND_KEYSET(H)",
     true},
    {"SELECT BIND_SQL_OR(QUERY(Q)) + 1", true},
    {"SELECT A FROM BIND_VALUES, (T AS A) AS B; SELECT K FOR CROSS := BIND_VALUES(X); "
     "SELECT X := BIND_VALUE(1) || 'A' COMMENT 'C'",
     true},
    // A binding source as a query where what follows can follow one; else it is a call.
    {"CREATE FEATURE A AS BIND_VALUE(1) ORDER BY A; BIND_VALUES(X); "
     "CREATE FEATURE B AS BIND_VALUE(1) FROM T",
     true},
    // Selections of entities, LIKE lists and the aggregate's own GROUP BY.
    {"SELECT *(FEATURES IN N), A LIKE ('a', 'b') AS L, B NOT ILIKE ANY ('x') ESCAPE '!', "
     "C LIKE ALL, D LIKE ('z')",
     true},
    {"SELECT A LIKE ANY ('s',), COUNT(,), B NOT LIKE ALL (X, Y,)", true},
    {"SELECT A LIKE (B AND C)", false},
    {"SELECT C LIKE ('y') || 'z'", false},
    {"SELECT SUM(X) GROUP BY (A, B), COUNT(*) GROUP BY C + 1, RANK() FROM (T AS U) AS V", true},
    {"SELECT X IS BIND_VALUES(Y), (A, B) IS BIND_VALUE(Z), C IS BIND_VALUE(1) + 2", true},
    // The other keyword call forms, each beside the generic call its keyword makes where the
    // form cannot read the arguments.
    {"SELECT UDF(SIGNATURE (X BIGINT, Y ARRAY<INT>) RETURNS BIGINT, SIGNATURE (Z DATE) RETURNS "
     "INT, DEFAULT IMPLEMENTED AS DUCKDB SQL (X * (2)) IMPLEMENTED AS PY SQL (x)), UDF(SIGNATURE)",
     true},
    {"SELECT PREPARED_STATEMENT(P USING A, (B, C) WITH (K = 1)), PREPARED_STATEMENT(A, B)", true},
    {"SELECT EXTERNAL_SQL_EXTRACT(C FROM S AS INT), EXTERNAL_VIEW_EXTRACT(D), "
     "EXTERNAL_COLUMNS(A INT, B AS C DATE BIND TO F, FROM TABLE(T)), INLINE_COLUMNS(A)",
     true},
    {"SELECT EXTERNAL_REDIS(KEY K FIELD F FROM S WITH (TTL = 1)), EXTERNAL_REDIS(KEY), "
     "EXTERNAL_HTTP(FROM U), EXTERNAL_HTTP(U)",
     true},
    {"SELECT ARRAY_CONCAT(), ARRAY_CONCAT(A, B DEDUPLICATE ON X, Y,), ARRAY_CONCAT(DEDUPLICATE ON "
     "Z), ARRAY_MERGE(A, B VIA K ON P AND Q,), ARRAY_MERGE(), ZIP(A AS X, Y := B,), ZIP()",
     true},
    {"SELECT INDEX_UNIQUE(A BY K), INDEX_MULTI(A), POSITION('a' IN S), POSITION(S), NULL(INT), "
     "NULL(ARRAY<DATE>[])",
     true},
    {"SELECT RECURSE(A USING (SELECT B FROM T VIA X, Y BIND TO Z FOLLOW P MAX_LEVEL 3)), "
     "RECURSE(A), B.RECURSE(SELECT 1 MAX_LEVEL 2), B.RECURSE(C)",
     true},
    // POSITION's IN before a parenthesis also begins a predicate: the runtime reports.
    {"SELECT POSITION(A IN (B))", false},
    // Operands of one token (names and literals of each kind) before what ends them, and
    // before what continues them at each level: a chain, an operator, a predicate, AND.
    {"SELECT 'S', `B`, 1, 2.5, 1E3, A, \"Q\", F('S', `B`, 1, 2.5, 1E3, A, \"Q\",), "
     "CASE A WHEN 1 THEN 'X' ELSE B END FROM T WHERE A",
     true},
    {"SELECT A::INT, 'S'::DATE, 1.5::DOUBLE, A.B, A:B, A[1], A.F(), 1 + 2 * B, 'S' || `B`, "
     "A = 1, 2.5 > B AND C, A BETWEEN 1 AND 2, A IN (1, 'S'), A IS NULL, A LIKE 'S', A OR B, "
     "A & 1 | B, A >> 1, NOT A",
     true},
    {"SELECT A AT TIME ZONE 'UTC', 1 AT TIME ZONE 'UTC'", true},
    {"SELECT A AT", false},
};

TEST(FastParser, BuildsTheGeneratedParsersTree) {
  for (const Case& c : kCases) {
    const Comparison result = compare_parsers(c.text);
    EXPECT_EQ(result.covered, c.covered) << c.text;
    if (result.covered) {
      EXPECT_FALSE(result.generated.empty()) << c.text;
      EXPECT_EQ(result.fast, result.generated) << c.text;
    }
  }
}

// A deep expression is left to the generated parser and its guards.
TEST(FastParser, GivesUpOnDeepNesting) {
  std::string text = "SELECT ";
  for (int i = 0; i < 700; ++i) text += "(";
  text += "1";
  for (int i = 0; i < 700; ++i) text += ")";
  EXPECT_FALSE(compare_parsers(text).covered);
  std::string shallow = "SELECT ";
  for (int i = 0; i < 20; ++i) shallow += "(";
  shallow += "1";
  for (int i = 0; i < 20; ++i) shallow += ")";
  const Comparison result = compare_parsers(shallow);
  EXPECT_TRUE(result.covered);
  EXPECT_EQ(result.fast, result.generated);
}

// An operand of one token takes as many rule calls as any other primary: up to the
// grammar's nesting limit of 500 levels, a name, a number and a string are covered
// exactly where a negative number (which takes every rule's own step) is, and the fast
// road reaches that limit, so deep nested calls are not left to the slow prediction.
TEST(FastParser, OneTokenOperandsNestAsOthers) {
  int first_refused = 0;
  for (int depth = 497; depth <= 499; ++depth) {
    auto nested = [&](const std::string& operand) {
      return "SELECT " + std::string(depth, '(') + operand + std::string(depth, ')');
    };
    const bool covered = compare_parsers(nested("-1")).covered;
    if (!covered && first_refused == 0) first_refused = depth;
    for (const char* operand : {"1", "A", "'S'"}) {
      const Comparison result = compare_parsers(nested(operand));
      EXPECT_EQ(result.covered, covered) << depth << " " << operand;
      if (result.covered) {
        EXPECT_EQ(result.fast, result.generated) << depth << " " << operand;
      }
    }
  }
  EXPECT_EQ(first_refused, 0) << first_refused;
}

// The engine's two-stage parse, which takes the fast road, gives the records of a full LL
// parse, which does not.
TEST(FastParser, ParseResultsOfTheEngineRoad) {
  ASTBuilder builder;
  const ParseResult covered = builder.parse("SELECT A + 1 AS B FROM T", "multiStatement", false,
                                            true, Prediction::TwoStage);
  const ParseResult full =
      builder.parse("SELECT A + 1 AS B FROM T", "multiStatement", false, true, Prediction::FullLL);
  ASSERT_TRUE(covered.errors.empty());
  ASSERT_EQ(covered.nodes.size(), full.nodes.size());
  for (size_t i = 0; i < covered.nodes.size(); ++i) {
    EXPECT_EQ(parser::ast_node_to_dict(covered.nodes[i]).repr(),
              parser::ast_node_to_dict(full.nodes[i]).repr());
  }
}

// Contexts opened and closed in turn at once count as the opens and closes one at a time do,
// from an empty meter (which then has a closed tree) and from inside a context.
TEST(TreeHeightMeter, OpenAndCloseCountsAsOneAtATime) {
  struct Case {
    std::size_t open_before;   // contexts open around the run
    std::size_t deeper_first;  // a run as deep as this opened and closed before
    std::size_t levels;
  };
  const Case cases[] = {{0, 0, 0}, {0, 0, 3}, {0, 5, 2}, {1, 0, 5}, {2, 1, 3}, {2, 6, 3}};
  for (const Case& c : cases) {
    TreeHeightMeter one_at_a_time;
    TreeHeightMeter at_once;
    for (TreeHeightMeter* meter : {&one_at_a_time, &at_once}) {
      for (std::size_t i = 0; i < c.open_before; ++i) meter->open();
      for (std::size_t i = 0; i < c.deeper_first; ++i) meter->open();
      for (std::size_t i = 0; i < c.deeper_first; ++i) meter->close();
    }
    for (std::size_t i = 0; i < c.levels; ++i) one_at_a_time.open();
    for (std::size_t i = 0; i < c.levels; ++i) one_at_a_time.close();
    at_once.open_and_close(c.levels);
    const std::string label = std::to_string(c.open_before) + "/" + std::to_string(c.deeper_first) +
                              "/" + std::to_string(c.levels);
    // Before and after the contexts around the run close.
    EXPECT_EQ(at_once.height(), one_at_a_time.height()) << label;
    for (TreeHeightMeter* meter : {&one_at_a_time, &at_once}) {
      for (std::size_t i = 0; i < c.open_before; ++i) meter->close();
    }
    EXPECT_EQ(at_once.height(), one_at_a_time.height()) << label;
  }
}

}  // namespace
}  // namespace lumora::native_parser::testing
