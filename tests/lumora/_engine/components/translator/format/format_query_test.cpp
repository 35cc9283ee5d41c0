// Whole statements: parsed, translated and printed again by the FORMAT rebuild; what is
// printed must parse again and print the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "lumora/_engine/components/actions/format_features.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/translator/translation/antlr.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "format_fixture.hpp"

namespace {

using namespace lumora;
using pycompat::Value;

std::string formatted(const std::string& query, actions::FormattedQueryOptions options = {}) {
  format_test::register_test_hooks();
  parser::ParseActionsResult parsed = parser::parse_actions(query, parser::ParserOpts{});
  if (!parsed.is_success()) throw parsed.failure();
  parser::AntlrActions acts = parsed.unwrap();
  translator::FeatureDetails details =
      translator::get_feature_details_from_antlr_actions(acts, Value::dict(), true);
  const actions::Translation translation{
      std::make_shared<const datamodel::OrderedMap<std::string>>(details.ids_to_feature_names),
      details.ids_to_exprs, details.local_features};
  const std::optional<std::string> text = actions::get_formatted_query(acts, translation, options);
  return text ? *text : "<none>";
}

struct Case {
  const char* name;
  const char* query;
  const char* expected;
};

// The comments written in a query: each "/* ... */" and each "--" up to the end of its line.
std::vector<std::string> written_comments(const std::string& query) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at < query.size(); ++at) {
    std::size_t end = std::string::npos;
    if (query.compare(at, 2, "/*") == 0) {
      end = query.find("*/", at);
      if (end != std::string::npos) end += 2;
    } else if (query.compare(at, 2, "--") == 0) {
      end = std::min(query.find('\n', at), query.size());
    }
    if (end == std::string::npos) continue;
    found.push_back(query.substr(at, end - at));
    at = end - 1;
  }
  return found;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each query's first pass holds the case's fragment, and a second pass prints it unchanged.
// With `comments_once`, every comment of the query is printed exactly once.
void expect_fragments_and_stable(std::span<const Case> cases, bool comments_once = false) {
  for (const Case& c : cases) {
    const std::string once = formatted(c.query);
    EXPECT_NE(once.find(c.expected), std::string::npos) << c.name << ":\n" << once;
    EXPECT_EQ(formatted(once), once) << c.name;
    if (!comments_once) continue;
    for (const std::string& comment : written_comments(c.query))
      EXPECT_EQ(occurrences(once, comment), 1U) << c.name << ": " << comment << "\n" << once;
  }
}

// The worked layouts: clause keywords alone on their line, items one a line four columns
// in, commas after every item but the last, ";" alone at the end; names lower-cased.
const Case kLayouts[] = {
    {"select list and tail clauses", "SELECT 1 AS one, 'x' AS two ORDER BY one DESC LIMIT 1",
     "SELECT\n    one := 1,\n    two := 'x'\nORDER BY one DESC\nLIMIT 1\n;"},
    {"with and a plain call", "WITH a := 1 SELECT b := a, c := ABS(a)",
     "WITH\n    a := 1\nSELECT\n    b := a,\n    c := ABS(a)\n;"},
    {"parentheses only where the tree needs them",
     "SELECT x := (1 + 2) * 3, y := 1 - (2 - 3), z := 1 - 2 - 3, w := 1 + 2 * 3",
     "SELECT\n    x := (1 + 2) * 3,\n    y := 1 - (2 - 3),\n    z := 1 - 2 - 3,\n    w := 1 + 2 * "
     "3\n;"},
    {"ascending is not written, nulls placement is",
     "SELECT a := 1, b := 2 ORDER BY a ASC NULLS last, b DESC",
     "SELECT\n    a := 1,\n    b := 2\nORDER BY\n    a NULLS LAST,\n    b DESC\n;"},
    {"where and offset", "SELECT a := 1 WHERE a = 1 LIMIT 5 OFFSET 2",
     "SELECT\n    a := 1\nWHERE a = 1\nLIMIT 5\nOFFSET 2\n;"},
};

TEST(FormatStatement, Layouts) {
  for (const Case& c : kLayouts) EXPECT_EQ(formatted(c.query), c.expected) << c.name;
}

TEST(FormatStatement, RoundTripsAreStable) {
  for (const Case& c : kLayouts) {
    const std::string once = formatted(c.query);
    EXPECT_EQ(formatted(once), once) << c.name;
  }
}

// Statements over the catalogue's own hooks: what the formatter prints parses again and
// prints the same.
TEST(FormatStatement, RoundTripsOverTheCatalogueHooks) {
  const char* queries[] = {
      "SELECT a := CASE WHEN 1 > 2 THEN 'x' ELSE 'y' END, b := ARRAY[1, 2, 3], c := CONCAT('a', "
      "'b')",
      "WITH K := INPUT(BIGINT) SELECT K, D := K * 2 FOR K := BIND_VALUES(ARRAY[1, 2])",
      "WITH R := ROW(1 AS a, 'x' AS b) SELECT R, F := R[a] WHERE F > 0 ORDER BY F LIMIT 3",
      "CONST N := 5 SELECT M := N + 1, P := NOT (1 = 2) AND (3 < 4 OR 5 >= 6)",
      "SELECT X := CAST(1 AS VARCHAR), Y := 1 BETWEEN 0 AND 2, Z := 'a' LIKE 'b%'",
  };
  for (const char* q : queries) {
    const std::string once = formatted(q);
    EXPECT_NE(once, "<none>") << q;
    EXPECT_EQ(formatted(once), once) << q;
    EXPECT_EQ(formatted(once, {.width = 20}),
              formatted(formatted(once, {.width = 20}), {.width = 20}))
        << q;
  }
}

// A field name that is a keyword or holds other characters than a name's keeps its double
// quotes wherever a name is printed bare: a TRANSFORM body's selected field, the VIA and
// DEDUPLICATE ON fields of the array calls, the VIA fields of EXTEND and RECURSE, a ROW type's
// fields. Written bare, the text no longer parsed (s#t) or was refused (VIA order).
TEST(FormatStatement, FieldNamesThatReadAsNoNameStayQuoted) {
  const Case cases[] = {
      {"transform body field",
       "WITH A := ARRAY[ROW(1 AS \"1#2\")] SELECT A.TRANSFORM(SELECT \"1#2\") AS t",
       "a.TRANSFORM(SELECT \"1#2\")"},
      {"array merge via",
       "SELECT ARRAY_MERGE(ARRAY[ROW(1 AS \"order\")], ARRAY[ROW(1 AS \"order\", 2 AS b)] VIA "
       "\"order\") AS m",
       "VIA \"order\""},
      {"array concat deduplicate on",
       "SELECT ARRAY_CONCAT(ARRAY[ROW(1 AS \"a b\")], ARRAY[ROW(1 AS \"a b\")] DEDUPLICATE ON \"a "
       "b\") AS m",
       "DEDUPLICATE ON \"a b\""},
      {"extend via and a row type's field",
       "WITH O := INPUT(ROW(\"order\" BIGINT)) SELECT O.EXTEND(T AS total VIA \"order\") AS x",
       "INPUT(ROW(\"order\" BIGINT))\nSELECT\n    x := o.EXTEND(t AS total VIA \"order\")"},
      {"recurse via",
       "WITH S := ROW(1 AS \"from\"), P := INPUT(VARCHAR), C := INPUT(VARCHAR), R := "
       "S.RECURSE(SELECT PREV[\"from\"] AS \"from\" VIA \"from\" BIND TO P FOLLOW C MAX_LEVEL 3) "
       "SELECT R",
       "VIA \"from\" BIND TO p"},
      {"bare names stay bare",
       "SELECT ARRAY_MERGE(ARRAY[ROW(1 AS k)], ARRAY[ROW(1 AS k, 2 AS b)] VIA k) AS m", "VIA k\n"},
      // The parser holds a FROM table without its quotes: printed bare, "t 1" no longer read.
      {"from table", "SELECT x FROM \"t 1\"", "FROM \"T 1\"\n"},
      {"from tables with an alias and a namespace", "SELECT * FROM \"t 1\" AS _t, lu.\"a b\"",
       "    \"T 1\" AS _T,\n    LU.\"A B\"\n"},
  };
  expect_fragments_and_stable(cases);
}

// A TRANSFORM body is printed indented as a block, but a line break inside one of its
// literals or quoted names is part of that text and takes no indentation:
// indented, the literal held other text than the request's, more of it at each round.
TEST(FormatStatement, LineBreaksInsideABodysLiteralsStayAsWritten) {
  actions::install_formatter_services();
  const std::string once = formatted(
      "WITH A := ARRAY[ROW('x' AS st)] SELECT A.TRANSFORM(SELECT st || 'l1\nl2' AS s, st AS "
      "\"1\n2\") AS t");
  for (const char* kept : {"s := st || 'l1\nl2'", "st AS \"1\n2\""})
    EXPECT_NE(once.find(kept), std::string::npos) << kept << " in:\n" << once;
  EXPECT_EQ(formatted(once), once);
}

// A query literal is re-formatted as a nested statement, without its ";", indented as a
// block where it stands; one that does not parse, or one too deep, prints as a literal.
TEST(FormatStatement, QueryLiteralsAreNestedStatements) {
  actions::install_formatter_services();
  format_test::Set s;
  const auto query = [](const char* text) {
    return datamodel::LiteralExpr(datamodel::make_scalar("QUERY"), Value(text));
  };
  format::FormatOptions options;
  options.where_display_keyword = "WHILE";
  EXPECT_EQ(s.print(query("select 1 as x, 2 as y where x > 0"), false, 80, options),
            "SELECT\n    X := 1,\n    Y := 2\nWHILE X > 0");
  EXPECT_EQ(s.print(query("select 1 as x")), "SELECT X := 1");
  const std::string broken = s.print(query("select (("));
  EXPECT_EQ(broken.find("SELECT X"), std::string::npos);
  EXPECT_NE(broken.find("select (("), std::string::npos);
  options.format_depth = 2;
  EXPECT_NE(s.print(query("select 1 as x"), false, 80, options), "SELECT X := 1");
}

TEST(FormatStatement, Comments) {
  const std::string once =
      formatted("-- the answer\nSELECT a := 1, -- first\n b := 2 /* second */\n");
  EXPECT_EQ(once, "SELECT\n    -- the answer\n    a := 1, -- first\n    b := 2 /* second */\n;");
  EXPECT_EQ(formatted(once), once);
}

// A comment written inside a call's operands is printed once, after the operand the call
// recorded it by, where the next pass reads it by the same operand again; the fragment is
// what the first pass prints around it. A comment the parser placed nowhere is printed once
// for the whole request, not once a statement.
TEST(FormatStatement, CommentsAreKeptOnce) {
  const Case cases[] = {
      {"extend base", "WITH O := ARRAY[ROW(1 AS k)], W := EXTEND(O /* c */ WITH 1 AS one) SELECT W",
       "EXTEND(\n        o /* c */\n        WITH (1) AS one"},
      {"extend item, alias, via field and bind target share the item's place",
       "WITH C := INPUT(BIGINT), O := ARRAY[ROW(1 AS k)], W := EXTEND(O WITH C /* a */ AS x /* b "
       "*/ VIA k /* c */ BIND TO C /* d */) SELECT W",
       "WITH c AS x /* a */ /* b */ /* c */ /* d */\n        VIA k BIND TO c"},
      {"extend line comment after the alias",
       "WITH C := INPUT(BIGINT), O := ARRAY[ROW(1 AS k)], W := EXTEND(O WITH C AS x -- a\n VIA k "
       "BIND TO C) SELECT W",
       "WITH c AS x -- a\n        VIA k BIND TO c"},
      {"chained extend",
       "WITH O := INPUT(ROW(k BIGINT)) SELECT O /* a */.EXTEND(O AS x /* b */) AS w",
       "w := o /* a */.EXTEND(o AS x /* b */)"},
      {"related add, via and bind target",
       "WITH O := INPUT(BIGINT), A := INPUT(BIGINT), R := RELATED(A /* a */ VIA O /* b */ BIND TO "
       "O /* c */) SELECT R",
       "RELATED(a /* a */ VIA o /* b */ BIND TO o /* c */)"},
      {"chained related",
       "WITH O := INPUT(BIGINT), A := INPUT(BIGINT) SELECT O /* a */->RELATED(A /* b */) AS r",
       "r := o /* a */ -> RELATED(a /* b */)"},
      {"variant base and a replacement",
       "WITH A := 1, B := A + 1, V := VARIANT(B /* a */ REPLACING A WITH 10 /* b */) SELECT V",
       "VARIANT(b /* a */ REPLACING a WITH 10 /* b */)"},
      {"macro base", "WITH A := 1, B := A + 1, M := MACRO(B /* a */ USING A) SELECT M(2) AS x",
       "MACRO(b /* a */ USING a)"},
      {"carry item, alias and base",
       "WITH K := INPUT(BIGINT), CR := CARRY(K /* a */ AS m /* b */ INTO ZIP(ARRAY[1] AS g) /* c "
       "*/) SELECT CR",
       "CARRY(k AS m /* a */ /* b */ INTO ZIP(ARRAY[1] AS g) /* c */)"},
      {"transform rows and options",
       "SELECT TRANSFORM(ZIP(ARRAY[1] AS v) /* a */ USING (SELECT SUM(v) AS s) WITH (METHOD = "
       "'CORRELATED' -- b\n)) AS t",
       "ZIP(ARRAY[1] AS v) /* a */\n        USING (SELECT s := SUM(v))\n        WITH (METHOD = "
       "'CORRELATED' -- b\n"},
      {"recurse relationship lists share their places, and the level",
       "WITH S := ROW(1 AS id), P := INPUT(BIGINT), C := INPUT(BIGINT), R := "
       "S.RECURSE(SELECT PREV[id] AS id VIA id /* a */ BIND TO P /* b */ FOLLOW C MAX_LEVEL 5 "
       "/* c */) SELECT R",
       "VIA id BIND TO p\n        FOLLOW c /* a */ /* b */\n        MAX_LEVEL 5 /* c */"},
      {"bind columns",
       "WITH ID := INPUT(BIGINT), D := INPUT(DATE) SELECT ID, D FOR (ID, D) := BIND_COLUMNS(id /* "
       "a */, d -- b\n FROM CSV(id,d\n1,2024-01-01))",
       "BIND_COLUMNS(\n        id /* a */,\n        d -- b\n        FROM CSV("},
      {"string_agg sort item",
       "WITH K := INPUT(VARCHAR) SELECT STRING_AGG(K, '|' ORDER BY K /* a */) AS r",
       "STRING_AGG(k, '|' ORDER BY k /* a */)"},
      {"array_agg sort item before its direction",
       "WITH K := INPUT(VARCHAR) SELECT ARRAY_AGG(K ORDER BY K -- a\n DESC) AS r",
       "ARRAY_AGG(k ORDER BY k -- a\n        DESC)"},
      {"array merge arrays and the via field of their place",
       "SELECT ARRAY_MERGE(ARRAY[ROW(1 AS k)] /* a */, ARRAY[ROW(1 AS k, 2 AS b)] /* b */ VIA k /* "
       "c */) AS m",
       "ARRAY[ROW(1 AS k)] /* a */ /* c */,\n        ARRAY[ROW(1 AS k, 2 AS b)] /* b */\n        "
       "VIA k"},
      {"array concat arrays and the deduplicated field of their place",
       "WITH A := ARRAY[ROW(1 AS k, 2 AS j)] SELECT ARRAY_CONCAT(ARRAY_REMOVE(A, A[1]) /* a */, "
       "ARRAY_REMOVE(A, A[1]) DEDUPLICATE ON k /* b */, j) AS m",
       "ARRAY_REMOVE(a, a[1]) /* a */ /* b */,\n        ARRAY_REMOVE(a, a[1]) DEDUPLICATE ON k,\n"},
      {"after a definition's comma, the next definition reading it on the line",
       "WITH A := 1, /* c */ B := A + 1 SELECT B", "    a := 1, /* c */\n    b := a + 1\n"},
      {"after a replaced feature of VARIANT",
       "WITH A := 1, B := A + 1 SELECT A, V := VARIANT(B REPLACING A /* c */ WITH 10)",
       "VARIANT(b REPLACING a WITH 10 /* c */)"},
      {"after an input of MACRO, with another MACRO of the same input",
       "WITH A := 1, B := A + 1, M := MACRO(B USING A -- c\n), N := MACRO(B USING A) SELECT M, N",
       "MACRO(b USING a -- c\n    ),\n    n := MACRO(b USING a)\n"},
      {"after the arguments of CONCAT, CONCAT_WS and FORMAT",
       "WITH SEP := '-' SELECT CONCAT(SEP /* a */, 'A' -- b\n, 'B') AS k, CONCAT_WS(SEP -- c\n, "
       "'A', 'B' /* d */) AS w, FORMAT('%s' /* e */, SEP /* f */) AS f",
       "k := CONCAT(sep /* a */, 'A' -- b\n        , 'B'),\n    w := CONCAT_WS(sep -- c\n        , "
       "'A', 'B' /* d */),\n    f := FORMAT('%s' /* e */, sep /* f */)"},
      {"after a FROM table, kept with no place", "SELECT x FROM t /* c */",
       "FROM T\n    -- unrecognized comments\n    /* c */\n;"},
      {"a feature selected twice", "WITH X := 1 SELECT X /* c */, x", "    x, /* c */\n    x\n;"},
      {"between value and bounds",
       "WITH Y := INPUT(BIGINT) SELECT Y /* a */ BETWEEN 1 /* b */ AND 2 /* c */ AS z, Y -- d\n "
       "NOT BETWEEN 3 AND 4 AS w",
       "z := y /* a */ BETWEEN 1 /* b */ AND 2, /* c */\n    w := y -- d\n    NOT BETWEEN 3 AND "
       "4\n"},
      // The rows of a binding are printed as written: a "--" line in them is part of the
      // rows, which the next binding took as its leading comment as well.
      {"inside bound rows",
       "WITH ID := INPUT(BIGINT), V := INPUT(BIGINT), W := INPUT(BIGINT) SELECT V, W FOR (ID, V) "
       ":= BIND_COLUMNS(id, v FROM CSV(id,v\n1,2\n -- c\n3,4)), W := BIND_VALUES(ARRAY[1])",
       "\n -- c\n3,4)\n    ),\n    w := BIND_VALUES(ARRAY[1])\n;"},
      // An unplaced comment is printed with the statement it is written in, once.
      {"an unplaced comment of a request of two statements", "SELECT 1; /* a */ SELECT 2",
       "SELECT\n    1\n;\nSELECT\n    2\n    -- unrecognized comments\n    /* a */\n;"},
      {"an unplaced comment of the first of two statements", "SELECT 1 FROM t /* a */; SELECT 2",
       "    /* a */\n;\nSELECT\n    2\n;"},
  };
  expect_fragments_and_stable(cases, true);
}

TEST(FormatStatement, NarrowWidthBreaksCallsOneArgumentALine) {
  EXPECT_EQ(
      formatted("SELECT a := REPLACE('aaaaaaaaaa', 'bbbbbbbbbb', 'cccccccccc')", {.width = 30}),
      "SELECT\n    a := REPLACE(\n        'aaaaaaaaaa',\n        'bbbbbbbbbb',\n        "
      "'cccccccccc'\n    )\n;");
}

TEST(FormatStatement, OptionsAndRefusals) {
  // Line feeds escaped within a statement.
  EXPECT_EQ(formatted("SELECT a := 1", {.escaped = true}), "SELECT\\n    a := 1\\n;");
  // Names keep their case on request.
  EXPECT_EQ(formatted("SELECT Abc := 1", {.lowercase_identifiers = false}),
            "SELECT\n    ABC := 1\n;");
  // A nested inner query prints one select item on the keyword's line.
  EXPECT_EQ(formatted("SELECT a := 1", {.nested_inner_query = true}), "SELECT a := 1\n;");
  // Only selections and feature definitions are rebuilt.
  EXPECT_EQ(formatted("SHOW FEATURES"), "<none>");
}

// Each statement prints the definitions written in it: printed with every statement, a
// definition was defined twice in the formatted script, which the next pass refused.
TEST(FormatStatement, EachSelectionWithItsOwnDefinitions) {
  EXPECT_EQ(formatted("WITH w := 1 SELECT a := w; SELECT b := 2"),
            "WITH\n    w := 1\nSELECT\n    a := w\n;\nSELECT\n    b := 2\n;");
}

TEST(FormatStatement, CreateHeadings) {
  EXPECT_EQ(formatted("CREATE TEMPORARY FEATURES AS SELECT a := 1"),
            "CREATE TEMPORARY FEATURES AS\nSELECT\n    a := 1\n;");
  EXPECT_EQ(formatted("CREATE OR REPLACE FEATURES AS SELECT a := 1"),
            "CREATE OR REPLACE FEATURES AS\nSELECT\n    a := 1\n;");
}

}  // namespace
