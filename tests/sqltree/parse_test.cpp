#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <random>

#include "sqltree/builders.hpp"
#include "sqltree/dialect.hpp"
#include "sqltree/parser.hpp"
#include "sqltree/parser_internal.hpp"

using namespace sqltree;

TEST(sqltreeParse, RoundTrips) {
  struct Case {
    const char* dialect;
    const char* sql;
  };
  // Each text is read and written back unchanged in its own dialect.
  const Case cases[] = {
      {"duckdb", "SELECT a, b AS c FROM t WHERE a > 1 AND NOT b IS NULL"},
      {"duckdb", "SELECT DISTINCT a FROM t ORDER BY a DESC NULLS FIRST LIMIT 5 OFFSET 2"},
      {"duckdb", "WITH x AS (SELECT 1 AS n), y AS (SELECT n FROM x) SELECT * FROM y"},
      {"duckdb",
       "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 3) SELECT n FROM "
       "r"},
      {"duckdb", "SELECT * FROM a LEFT JOIN b ON a.id = b.id CROSS JOIN c JOIN d USING (k)"},
      {"duckdb", "SELECT * FROM a, b, c WHERE a.id = b.id"},
      {"duckdb", "SELECT t.x FROM src CROSS JOIN UNNEST(src.arr) AS t(x)"},
      {"duckdb", "SELECT UNNEST([1, 2, 3]) AS v"},
      {"duckdb", "SELECT * FROM (VALUES (1, 'a'), (2, 'b')) AS t(n, s)"},
      {"duckdb", "SELECT {'a': 1, 'b': [1, 2]}.a, [x + 1 FOR x IN [1, 2] IF x > 1]"},
      {"duckdb", "SELECT LIST_FILTER(xs, x -> x > 1), LIST_TRANSFORM(xs, (x, i) -> x * i)"},
      {"duckdb", "SELECT CAST(a AS STRUCT(a BIGINT, b TEXT[])), TRY_CAST(b AS INT)"},
      {"duckdb", "SELECT CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END, CASE x WHEN 1 THEN 'y' END"},
      {"duckdb", "SELECT COUNT(*), COUNT(DISTINCT a), SUM(b) FILTER(WHERE c) FROM t GROUP BY ALL"},
      {"duckdb",
       "SELECT ROW_NUMBER() OVER (PARTITION BY a ORDER BY b ROWS BETWEEN 1 PRECEDING AND CURRENT "
       "ROW)"},
      {"duckdb", "SELECT a[1], a[2:3], INTERVAL '1' DAY, INTERVAL (n) HOUR"},
      // Every bound of a slice may be left out; a step after an omitted end takes `-` for it.
      {"duckdb", "SELECT a[1:3:2], a[s + 1:LEN(a) - 1:-k], a[:-1], a[2:], a[:], a[2:-:2]"},
      {"duckdb", "SELECT a[:3:2], a[:-:-1], (a[1:2])[1:1:1]"},
      {"duckdb", "SELECT x IN (1, 2), x BETWEEN 1 AND 2, x LIKE 'a%' ESCAPE '!', NOT x ILIKE 'b'"},
      {"duckdb", "SELECT EXISTS(SELECT 1), x IN (SELECT y FROM t), EXTRACT(YEAR FROM d)"},
      {"duckdb", "SELECT \"Mixed Case\".\"col\" FROM \"Mixed Case\""},
      {"duckdb", "SELECT :start + :stop, ?"},
      {"duckdb", "SELECT * EXCLUDE (a) FROM t"},
      {"duckdb", "SELECT ARRAY_AGG({'level': level} ORDER BY level) FROM r"},
      {"duckdb", "SELECT STRING_AGG(s, ', ' ORDER BY g DESC, s) FROM r"},
      {"duckdb", "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 LIMIT 3"},
      {"duckdb", "SELECT a FROM t QUALIFY ROW_NUMBER() OVER (ORDER BY a) = 1"},
      {"duckdb", "SELECT '{\"a\":1}' -> '$.a', j ->> 'b'"},
      {"trino", "SELECT CARDINALITY(ARRAY[1, 2]), TRANSFORM(xs, x -> x + 1), IF(a, 1, 2)"},
      {"trino", "SELECT t.x FROM src CROSS JOIN UNNEST(src.arr) WITH ORDINALITY AS t(x, i)"},
      {"trino",
       "SELECT CAST(ROW(1, 'a') AS ROW(a INTEGER, b VARCHAR)), CAST(x AS TIMESTAMP(3) WITH TIME "
       "ZONE)"},
      {"trino", "SELECT DATE_DIFF('DAY', a, b), MAX_BY(a, b), ARBITRARY(c)"},
      {"bigquery", "SELECT `my-project`.ds.t.col FROM `my-project`.ds.t"},
      {"bigquery", "SELECT SAFE_CAST(x AS INT64), IF(a, 'x\\'s', 'y'), [1, 2][SAFE_OFFSET(0)]"},
      {"bigquery", "SELECT x FROM UNNEST([1, 2]) AS x WITH OFFSET AS pos"},
      {"bigquery", "SELECT STRUCT(1 AS a, 'b' AS b), ARRAY_AGG(x IGNORE NULLS)"},
      // The words after a call inside another call's parentheses are the outer call's.
      {"bigquery", "SELECT ARRAY_AGG(IF(c, x, NULL) IGNORE NULLS) OVER (ORDER BY i NULLS LAST)"},
      {"bigquery", "SELECT ARRAY_AGG(IF(c, x, NULL) IGNORE NULLS ORDER BY i) FROM t"},
      // A limit inside the call keeps the first values only: reading it back keeps it.
      {"bigquery", "SELECT ARRAY_AGG(x ORDER BY i LIMIT 2), ARRAY_AGG(DISTINCT x LIMIT 1) FROM t"},
      {"bigquery",
       "SELECT ARRAY_AGG(x IGNORE NULLS ORDER BY i LIMIT 2), STRING_AGG(s, ',' LIMIT 3)"},
      {"bigquery", "SELECT STRING_AGG(s, ',' ORDER BY g), ARRAY_AGG(x IGNORE NULLS ORDER BY i)"},
      {"trino", "SELECT LAG(x) IGNORE NULLS OVER (ORDER BY i), MAX(x) FILTER(WHERE c) OVER ()"},
      {"bigquery", "SELECT a FROM t UNION ALL SELECT b FROM u UNION DISTINCT SELECT c FROM v"},
      {"postgres", "SELECT a::BIGINT, INTERVAL '1 DAY', ARRAY[1, 2], x ~ 'p'"},
      {"postgres", "SELECT CAST(a AS DOUBLE PRECISION), STRING_AGG(s, ',')"},
  };
  for (const auto& c : cases) {
    NodePtr tree;
    try {
      tree = parse_one(c.sql, c.dialect);
    } catch (const ParseError& e) {
      ADD_FAILURE() << c.sql << ": " << e.what();
      continue;
    }
    std::string out = tree->sql(c.dialect);
    // `::` casts are written as CAST(...): compare the canonical text instead.
    if (std::string_view(c.sql).find("::") != std::string_view::npos) {
      EXPECT_EQ(parse_one(out, c.dialect)->sql(c.dialect), out) << c.sql;
    } else {
      EXPECT_EQ(out, c.sql) << c.dialect;
    }
    // The tree survives a copy and a second round.
    EXPECT_TRUE(parse_one(out, c.dialect)->equals(*parse_one(out, c.dialect)));
    EXPECT_EQ(tree->copy()->sql(c.dialect), out);
  }
}

TEST(sqltreeParse, KeptReadsHandOutTheTreeAsRead) {
  // What a caller does with a kept read's tree before it asks for the text again: whatever
  // it did, the next tree is the text as read, and a tree still held keeps its edits.
  struct Case {
    const char* name;
    std::function<NodePtr(const NodePtr&)> use;  // returns what the caller keeps holding
  };
  const auto rename_first = [](const NodePtr& tree, Kind kind, const char* text) {
    NodePtr id = tree->find(kind);
    id->set(Key::this_, std::string(text));
    return id;
  };
  const Case cases[] = {
      {"texts and flags edited in place",
       [&](const NodePtr& t) {
         NodePtr id = rename_first(t, Kind::Identifier, "renamed_table_part");
         id->set(Key::quoted, !id->flag(Key::quoted));
         t->find(Kind::Literal)->set(Key::this_, std::string("99"));
         return NodePtr();
       }},
      {"shape changed",
       [](const NodePtr& t) {
         t->where(parse_one("z > 1", "duckdb"));
         t->find(Kind::Join)->pop();
         return NodePtr();
       }},
      {"held by the caller",
       [&](const NodePtr& t) {
         rename_first(t, Kind::Identifier, "held");
         return t;
       }},
      {"attached to a tree that lives on",
       [](const NodePtr& t) { return sqltree::subquery(t, "outer_alias"); }},
      {"a node under it held elsewhere",
       [&](const NodePtr& t) { return rename_first(t, Kind::Identifier, "inner_held"); }},
      {"an unedited node under it held elsewhere",
       [](const NodePtr& t) { return t->find(Kind::Literal); }},
      // Unedited subtrees that changed places: the shape stays, the values do not.
      {"the two sides of a comparison swapped",
       [](const NodePtr& t) {
         const NodePtr eq = t->find(Kind::EQ);
         const NodePtr left = eq->this_()->pop(), right = eq->expression()->pop();
         eq->set(Key::this_, right);
         eq->set(Key::expression, left);
         return NodePtr();
       }},
      {"select items reordered",
       [](const NodePtr& t) {
         NodeList items = t->expressions();
         std::swap(items[0], items[1]);
         t->set(Key::expressions, std::move(items));
         return NodePtr();
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "SELECT s.a AS x, 'v' || CAST(s.b AS TEXT), " + std::to_string(++n) +
                             " FROM s JOIN u ON s.id = u.id WHERE s.q";
    const NodePtr read = parse_one(text, "duckdb");
    // The first round takes the text's first reading, the second a kept one.
    for (int round = 0; round < 2; ++round) {
      NodePtr held = c.use(parse_one_kept(text, "duckdb"));
      const std::string held_sql = held ? held->sql("duckdb") : std::string();
      const NodePtr next = parse_one_kept(text, "duckdb");
      EXPECT_TRUE(next->equals(*read));
      EXPECT_EQ(next->sql("duckdb"), read->sql("duckdb"));
      if (held) {
        EXPECT_EQ(held->sql("duckdb"), held_sql);
        EXPECT_NE(held->root(), next.get());  // what the caller holds is no part of it
      }
    }
  }
}

TEST(sqltreeParse, ReadsIntoNodeKinds) {
  NodePtr t = parse_one("SELECT ARRAY_LENGTH(a), my_udf(1, 2, 3), x::INT, DATE '2024-01-01' FROM t",
                        "duckdb");
  const NodeList& items = t->expressions();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[0]->is(Kind::ArraySize));
  EXPECT_TRUE(items[1]->is(Kind::Anonymous));
  EXPECT_TRUE(items[2]->is(Kind::Cast));
  EXPECT_TRUE(items[3]->is(Kind::Cast));
  // ^ is the power operator of DuckDB and Postgres and the exclusive or of BigQuery.
  EXPECT_EQ(parse_one("2 ^ 3", "duckdb")->sql("duckdb"), "POWER(2, 3)");
  EXPECT_EQ(parse_one("2 ^ 3", "postgres")->kind(), Kind::Pow);
  EXPECT_EQ(parse_one("2 * 3 ^ 2 ^ 2", "duckdb")->sql("duckdb"), "2 * POWER(POWER(3, 2), 2)");
  EXPECT_EQ(parse_one("-2 ^ 2", "duckdb")->sql("duckdb"), "POWER(-2, 2)");
  EXPECT_EQ(parse_one("6 ^ 3", "bigquery")->kind(), Kind::BitwiseXor);
  NodePtr trino = parse_one("CARDINALITY(x)", "trino");
  EXPECT_EQ(trino->sql("duckdb"), "ARRAY_LENGTH(x)");
  // A transpilation: a DuckDB query read and written for Trino and BigQuery.
  NodePtr q =
      parse_one("SELECT ARRAY_LENGTH([1, 2]) AS n, LIST_FILTER(xs, x -> x > 1) FROM t", "duckdb");
  EXPECT_EQ(q->sql("trino"), "SELECT CARDINALITY(ARRAY[1, 2]) AS n, FILTER(xs, x -> x > 1) FROM t");
  EXPECT_EQ(q->sql("bigquery"),
            "SELECT ARRAY_LENGTH([1, 2]) AS n, ARRAY(SELECT x FROM UNNEST(xs) AS x WITH OFFSET AS "
            "_lu_pos WHERE x > 1 ORDER BY _lu_pos) FROM t");
  // BigQuery's array subquery reads back as itself.
  const char* mapped =
      "SELECT ARRAY(SELECT x * 2 FROM UNNEST(xs) AS x WITH OFFSET AS _lu_pos ORDER BY _lu_pos) "
      "AS a FROM t";
  EXPECT_EQ(parse_one(mapped, "bigquery")->sql("bigquery"), mapped);
  EXPECT_THROW(
      parse_one("SELECT LIST_TRANSFORM(xs, (x, i) -> x + i) FROM t", "duckdb")->sql("bigquery"),
      UnsupportedError);
  // Placeholders.
  NodePtr p = parse_one("x + :name", "trino");
  EXPECT_TRUE(p->expression()->is(Kind::Placeholder));
  EXPECT_EQ(p->expression()->name(), "name");
}

// DuckDB's queries that put FROM first read as the SELECT they stand for: with a SELECT list
// after the FROM (and the clauses after that list), or alone for every column, at the top of a
// text and in brackets.
TEST(sqltreeParse, ReadsFromFirstQueries) {
  const std::pair<const char*, const char*> cases[] = {
      {"FROM t", "SELECT * FROM t"},
      {"FROM t WHERE a > 1", "SELECT * FROM t WHERE a > 1"},
      {"FROM t SELECT a, b AS c", "SELECT a, b AS c FROM t"},
      {"FROM t AS x JOIN u ON x.k = u.k SELECT DISTINCT x.a WHERE u.b > 1 ORDER BY 1 LIMIT 2",
       "SELECT DISTINCT x.a FROM t AS x JOIN u ON x.k = u.k WHERE u.b > 1 ORDER BY 1 LIMIT 2"},
      {"FROM (SELECT 1 AS a) AS s SELECT a + 1 AS b",
       "SELECT a + 1 AS b FROM (SELECT 1 AS a) AS s"},
  };
  for (const auto& [from_first, select] : cases) {
    EXPECT_EQ(parse_one(from_first, "duckdb")->sql("duckdb"), select) << from_first;
  }
  EXPECT_THROW(parse_one("FROM t SELECT a FROM u", "duckdb"), ParseError);
  EXPECT_THROW(parse_one("FROM t WHERE a > 1 SELECT a", "duckdb"), ParseError);
}

TEST(sqltreeParse, ErrorsCarryPositions) {
  struct Case {
    const char* sql;
    std::size_t line;
    std::size_t column;
  };
  const Case cases[] = {
      {"SELECT FROM", 1, 8},        {"SELECT (1 + 2", 1, 14},
      {"SELECT 'open", 1, 8},       {"SELECT a\nFROM t WHERE", 2, 13},
      {"SELECT CAST(x AS)", 1, 17}, {"SELECT 1 2", 1, 10},
      {"/* never closed", 1, 1},    {"", 1, 1},
  };
  for (const auto& c : cases) {
    try {
      parse_one(c.sql, "duckdb");
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const ParseError& e) {
      EXPECT_EQ(e.line(), c.line) << c.sql << ": " << e.what();
      EXPECT_EQ(e.column(), c.column) << c.sql << ": " << e.what();
    }
  }
  EXPECT_THROW(parse_one("x -> x + 1", "bigquery"), ParseError);
  EXPECT_EQ(parse("SELECT 1; SELECT 2;").size(), 2u);
}

// A quoted text is read whole when nothing in it is escaped, and character by character
// when a doubled quote or a backslash escape follows in it.
TEST(sqltreeParse, ReadsQuotedTexts) {
  struct Case {
    const char* dialect;
    const char* sql;
    TokenType type;
    const char* text;
  };
  const Case cases[] = {
      {"duckdb", "'plain'", TokenType::String, "plain"},
      {"duckdb", "''", TokenType::String, ""},
      {"duckdb", "'it''s'", TokenType::String, "it's"},
      {"duckdb", "''''", TokenType::String, "'"},
      {"duckdb", "'a\\n'", TokenType::String, "a\\n"},
      {"duckdb", "\"Mixed Case\"", TokenType::QuotedId, "Mixed Case"},
      {"duckdb", "\"a\"\"b\"", TokenType::QuotedId, "a\"b"},
      {"bigquery", "'x\\'s'", TokenType::String, "x's"},
      {"bigquery", "'tab\\there'", TokenType::String, "tab\there"},
      {"bigquery", "`my-project`", TokenType::QuotedId, "my-project"},
      // BigQuery's triple-quoted strings end at the first three quotes of their kind.
      {"bigquery", "\"\"\"tri'ple\"\"\"", TokenType::String, "tri'ple"},
      {"bigquery", "'''a\"b''c'''", TokenType::String, "a\"b''c"},
      {"bigquery", "\"\"\"x\\\"\"\"\"", TokenType::String, "x\""},
      // "#" opens a comment to the end of the line in BigQuery's SQL.
      {"bigquery", "'a' # it's", TokenType::String, "a"},
      // BigQuery's escapes stand for the characters of their codes; a raw string keeps its
      // backslashes, and an escaped quote closes it no more than another string.
      {"bigquery", "'\\x41\\u00e9\\U0001F600\\101\\a\\v'", TokenType::String,
       "A\u00e9\U0001F600A\a\v"},
      {"bigquery", "r'a\\'b\\d'", TokenType::String, "a\\'b\\d"},
      {"bigquery", "R\"a\\\"b\"", TokenType::String, "a\\\"b"},
      {"bigquery", "r'''it's\\''''", TokenType::String, "it's\\'"},
      // A Unicode string is the text its escapes stand for (it was read as U & '...').
      {"duckdb", "U&'\\0041'", TokenType::String, "A"},
      {"trino", "u&'d\\0061t\\+0000e9'", TokenType::String, "dat\u00e9"},
      {"trino", "U&'a\\\\b''c'", TokenType::String, "a\\b'c"},
      {"trino", "U&'d!0061t!!' UESCAPE '!'", TokenType::String, "dat!"},
      {"trino", "U&'\\D83D!0041' uescape '!'", TokenType::String, "\\D83DA"},
  };
  for (const auto& c : cases) {
    const std::vector<Token> tokens = tokenize(c.sql, c.dialect);
    ASSERT_EQ(tokens.size(), 2u) << c.sql;
    EXPECT_EQ(tokens[0].type, c.type) << c.sql;
    EXPECT_EQ(tokens[0].text, c.text) << c.sql;
    EXPECT_EQ(tokens[1].type, TokenType::End) << c.sql;
  }
  // A quote doubled at the end, or escaped, does not close the text.
  for (const char* sql : {"'ab''", "\"ab\"\"", "'ab\\'"})
    EXPECT_THROW(tokenize(sql, "bigquery"), ParseError) << sql;
  // An escape of no character (NUL among them), and a bytes literal, which would be read as a
  // text, are not read.
  for (const char* sql : {"'\\x4'", "'\\400'", "'\\uD800'", "'\\x00'", "'a\\000b'", "'\\u0000'",
                          "b'ab'", "RB\"ab\"", "bR'''a'''"})
    EXPECT_THROW(tokenize(sql, "bigquery"), ParseError) << sql;
  // A Unicode string whose escapes give no text of the engine is not read (the caller then
  // keeps the SQL as written): a short or non-hexadecimal escape, a surrogate, NUL, a code
  // past the last one, an escape character UESCAPE may not name.
  for (const char* sql : {"U&'\\004'", "U&'\\00G1'", "U&'\\D83D'", "U&'\\0000'", "U&'\\+110000'",
                          "U&'x' UESCAPE '+'", "U&'x' UESCAPE 'ab'"})
    EXPECT_THROW(tokenize(sql, "trino"), ParseError) << sql;
}

// Operators of different levels bind as their levels say, whatever the order they come in.
TEST(sqltreeParse, ReadsOperatorLevels) {
  std::function<std::string(const Node&)> shape = [&](const Node& n) -> std::string {
    if (n.is(Kind::Column)) return n.name();
    const Node* left = n.get_raw(Key::this_);
    const Node* right = n.get_raw(Key::expression);
    if (!left || !right) return std::string(n.kind_name());
    return std::string(n.kind_name()) + "(" + shape(*left) + ", " + shape(*right) + ")";
  };
  struct Case {
    const char* sql;
    const char* tree;
  };
  const Case cases[] = {
      {"a + b * c - d", "Sub(Add(a, Mul(b, c)), d)"},
      {"a * b + c * d", "Add(Mul(a, b), Mul(c, d))"},
      {"a - b - c", "Sub(Sub(a, b), c)"},
      {"a | b & c << d + e", "BitwiseOr(a, BitwiseAnd(b, BitwiseLeftShift(c, Add(d, e))))"},
      {"a + b << c & d | e", "BitwiseOr(BitwiseAnd(BitwiseLeftShift(Add(a, b), c), d), e)"},
      {"a ^ b * c ^ d", "Mul(Pow(a, b), Pow(c, d))"},
      {"a = b + c AND d * e > f", "And(EQ(a, Add(b, c)), GT(Mul(d, e), f))"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(*parse_one(c.sql, "duckdb")), c.tree) << c.sql;
  // A chain counts the operators of its own level, not those of the tighter operands.
  std::string mixed = "1";
  for (int i = 0; i < detail::kMaxChain - 1; ++i) mixed += " * 1 + 1";
  EXPECT_NO_THROW(parse_one(mixed, "duckdb"));
  std::string plain = "1";
  for (int i = 0; i <= detail::kMaxChain; ++i) plain += " + 1";
  EXPECT_THROW(parse_one(plain, "duckdb"), ParseError);
}

// Random and mutated texts only ever raise ParseError (or succeed); rendering what parsed
// only ever succeeds or raises UnsupportedError.
TEST(sqltreeParse, FuzzNeverCrashes) {
  const std::vector<std::string> seeds = {
      "SELECT a, b AS c FROM t WHERE a > 1 AND NOT b IS NULL ORDER BY 1",
      "WITH x AS (SELECT 1 AS n) SELECT * FROM x LEFT JOIN y ON x.n = y.n",
      "SELECT CASE WHEN a THEN [1, 2] ELSE {'k': 3} END, CAST(x AS STRUCT(a INT[]))",
      "SELECT COUNT(DISTINCT a) FILTER(WHERE b) OVER (PARTITION BY c ORDER BY d DESC)",
      "SELECT t.x FROM src CROSS JOIN UNNEST(src.arr) WITH ORDINALITY AS t(x, i)",
      "SELECT LIST_TRANSFORM(xs, (x, i) -> x * :f), INTERVAL '1' DAY, a[1:2], x::DECIMAL(10, 2)",
  };
  const std::string alphabet =
      "SELECT FROM WHERE ()[]{},.;:+-*/%<>=!|&^~'\"`?$@#\\ \n\tabcxyz0123456789_";
  const std::vector<std::string> words = {
      "SELECT",   "FROM",    "(",  ")",    "[",  "]",      "CASE", "WHEN", "END", "CAST", "AS",
      "::",       "'",       "\"", ",",    "->", "UNNEST", "WITH", "JOIN", "ON",  "NOT",  "IN",
      "INTERVAL", "STRUCT<", ">",  "OVER", ":x", "/*",     "--",   "1e",   "."};
  std::mt19937 rng(12345);
  const char* dialects[] = {"duckdb", "trino", "bigquery", "postgres", ""};
  std::size_t parsed = 0, refused = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string text;
    if (round % 3 == 0) {
      std::size_t len = rng() % 60;
      for (std::size_t i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
    } else {
      text = seeds[rng() % seeds.size()];
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        std::size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0:
            text.erase(at, 1 + rng() % 5);
            break;
          case 1:
            text.insert(at, words[rng() % words.size()]);
            break;
          default:
            text[at] = alphabet[rng() % alphabet.size()];
            break;
        }
      }
    }
    const char* dialect = dialects[rng() % 5];
    try {
      NodeList trees = parse(text, dialect);
      ++parsed;
      for (auto& t : trees) {
        for (const char* out : dialects) {
          try {
            t->sql(out, round % 2 == 0);
          } catch (const UnsupportedError&) {
          }
        }
      }
    } catch (const ParseError&) {
      ++refused;
    }
  }
  EXPECT_GT(parsed, 100u);
  EXPECT_GT(refused, 100u);
  // Deep nesting is refused, not a stack overflow.
  std::string deep(100000, '(');
  EXPECT_THROW(parse_one(deep), ParseError);
  std::string deep_not;
  for (int i = 0; i < 100000; ++i) deep_not += "NOT ";
  EXPECT_THROW(parse_one(deep_not + "x"), ParseError);
  std::string deep_neg;
  for (int i = 0; i < 100000; ++i) deep_neg += "- ";
  EXPECT_THROW(parse_one(deep_neg + "1"), ParseError);
  std::string long_chain = "1";
  for (int i = 0; i < 100000; ++i) long_chain += " + 1";
  EXPECT_THROW(parse_one(long_chain), ParseError);
  std::string casts = "x";
  for (int i = 0; i < 100000; ++i) casts += "::INT";
  EXPECT_THROW(parse_one(casts, "duckdb"), ParseError);
}

// Texts the engine itself writes and reads back (bound rows holding chains split every 128
// levels) nest a few hundred constructs deep: shapes near the deepest accepted are read, written
// out and released on a thread with a small stack.
TEST(sqltreeParse, DeepestAcceptedTextsRoundTripOnASmallStack) {
  auto nest = [](const std::string& open, const std::string& core, const std::string& close,
                 int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += core;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::string texts[] = {
      nest("(", "1", ")", 320),
      nest("ABS(", "1", ")", 320),
      nest("CASE WHEN TRUE THEN ", "1", " END", 320),
      nest("ROW(", "1", ", 2)", 320),
  };
  for (const std::string& text : texts) {
    bool done = false;
    std::string error;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{2} << 20);
    struct Work {
      const std::string* text;
      bool* done;
      std::string* error;
    } work{&text, &done, &error};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                    auto* w = static_cast<Work*>(arg);
                    try {
                      NodePtr tree = parse_one(*w->text, "duckdb");
                      *w->done = !tree->sql("duckdb").empty();
                    } catch (const std::exception& e) {
                      *w->error = e.what();
                    }
                    return nullptr;
                  },
                  &work),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(done) << text.substr(0, 40) << ": " << error;
  }
}

// The parser and the generator read one operator table: any two binary operators chained
// either way, written out and read back, give the same tree in every dialect that reads them.
#include "sqltree/operators.hpp"

TEST(sqltreeParse, OperatorChainsRoundTrip) {
  using detail::kOperators;
  for (const char* dialect : {"duckdb", "postgres"}) {
    bool postgres = std::string_view(dialect) == "postgres";
    bool caret_power = true;  // in both dialects ^ is the power operator
    std::vector<const detail::Operator*> ops;
    for (const auto& op : kOperators)
      // Postgres writes a // b as the function DIV(a, b), which reads back as a call.
      if (detail::read_in(op, postgres, caret_power) && op.kind != Kind::ArrayContains &&
          !(postgres && op.kind == Kind::IntDiv))
        ops.push_back(&op);
    for (const auto* a : ops)
      for (const auto* b : ops)
        for (const char* shape : {"x %s y %s z", "(x %s y) %s z", "x %s (y %s z)"}) {
          char text[128];
          std::snprintf(text, sizeof text, shape, std::string(a->token).c_str(),
                        std::string(b->token).c_str());
          NodePtr tree;
          try {
            tree = parse_one(text, dialect);
          } catch (const ParseError&) {
            continue;  // comparisons do not chain without parentheses in every form
          }
          std::string written = tree->sql(dialect);
          NodePtr again = parse_one(written, dialect);
          auto strip = [](NodePtr t) {
            return t->transform(
                [](const NodePtr& n) { return n->is(Kind::Paren) ? n->this_()->copy() : n; });
          };
          EXPECT_TRUE(strip(again)->equals(*strip(tree)))
              << dialect << ": " << text << " -> " << written;
        }
  }
}
