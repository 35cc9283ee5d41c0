// Query cleaning and the text utilities in front of the parser.
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"

// After the generated parser, whose TEST() accessors the test macro would rewrite.
#include <gtest/gtest.h>

#include <functional>

#include "support/growth.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "pycompat/regex.hpp"

namespace lumora::parser {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(CleanQuery, KeepsCommentsLiteralsAndEmbeddedBodies) {
  const std::vector<Case> cases = {
      // The three-line example: a literal with a doubled quote, a line comment, a CSV body
      // holding a literal with a parenthesis, and redundant parentheses.
      {"select a, 'it''s' as b -- note\nfrom csv(x,y\n1,'p(') where ((c + 1)) and f((d))",
       "SELECT A, 'it''s' AS B -- note\nFROM csv(x,y\n1,'p(') WHERE (C + 1) AND F(D)"},
      {"", ""},
      {" \t\n ", ""},
      {"select `Mixed` /* keep (this) */, \"dq\" from sql(select 1) x",
       "SELECT `Mixed` /* keep (this) */, \"DQ\" FROM sql(select 1) X"},
      {"x -- c\r\ny", "X -- c\r\nY"},
      {"select 'unterminated", "SELECT 'unterminated"},
      {"select csv(a", "SELECT CSV(A"},
      {"((a))", "(A)"},
      {"(((a)))", "(A)"},
      {"((a), (b))", "((A), (B))"},
      {"( (a) )", "( (A) )"},
      {"f((a, b))", "F(A, B)"},
      {"my_csv(x)", "MY_CSV(X)"},
      {"bind_sql(x)", "BIND_SQL(X)"},
      {"select Csv (a, 'b)c') , tsv(q)", "SELECT Csv (a, 'b)c') , tsv(q)"},
      // A call inside a call of a later name is kept first, inside the outer body.
      {"sql(select csv(a) from t) ", "sql(select csv(a) from t)"},
      // A name right after a literal is preceded by the literal's placeholder, which ends
      // with an underscore: not an embedded body.
      {"'x'csv(a)", "'x'CSV(A)"},
      // A line comment with a quote, a literal with dashes, a block comment never closed.
      {"a -- it's\nb '--x' /* open", "A -- it's\nB '--x' /* open"},
      {"stra\u00dfe", "STRASSE"},
      // Beside kept literals (whose placeholders are not ASCII), other characters still take
      // their full upper case, and a name spelled with a letter that folds to its own is a
      // call of it.
      {"select 'q' , stra\u00dfe", "SELECT 'q' , STRASSE"},
      {"select c\u017fv(a) as b, 'q'", "SELECT c\u017fv(a) AS B, 'q'"},
      {"select 'q', tsv(a) as b", "SELECT 'q', tsv(a) AS B"},
      {"/*/ x */ y", "/*/ x */ Y"},
      // Inline data is data: an apostrophe in it opens no literal, and a parenthesis in a
      // JSON string closes nothing.
      {"bind_columns(n from csv(n\nit's ok)) as x", "BIND_COLUMNS(N FROM csv(n\nit's ok)) AS X"},
      {"json([{\"n\": \"it's (x\"}]) as y", "json([{\"n\": \"it's (x\"}]) AS Y"},
      // A double-quoted name is upper-cased with the text around it, and an apostrophe, a
      // backtick or a dash in it opens nothing; two double quotes stay inside it. A double
      // quote never closed is one character: a literal after it is kept.
      {"with \"q'uote\" := 2 select 1 as q", "WITH \"Q'UOTE\" := 2 SELECT 1 AS Q"},
      {"select 2 as \"a--b\", 'c' as \"d/*`e\" -- x",
       "SELECT 2 AS \"A--B\", 'c' AS \"D/*`E\" -- x"},
      {"select \"a\"\"b'c\" , 'x'", "SELECT \"A\"\"B'C\" , 'x'"},
      {"select \"stra\u00dfe's\" , 'x' , \"open 'y", "SELECT \"STRASSE'S\" , 'x' , \"OPEN 'y"},
      {"select \"a\"\" , 'x'", "SELECT \"A\"\" , 'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(clean_query(c.input), c.expected);
  }
}

TEST(CleanQuery, ReadsTheRequestsOwnSqlByItsDialect) {
  // The SQL of BIND_SQL, BIND_SQL_OR and SQL calls keeps every quoted text of its dialect as
  // written; the other letters are upper-cased. BigQuery's strings take backslash escapes
  // and three quotes, its double-quoted texts are strings, "#" opens a comment there.
  const std::vector<Case> bigquery = {
      {"bind_sql(select \"tri'ple\" as a)", "BIND_SQL(SELECT \"tri'ple\" AS A)"},
      {"bind_sql(select 'tri\\'ple' as a) x", "BIND_SQL(SELECT 'tri\\'ple' AS A) X"},
      {"bind_sql(select '''it's''' as a, \"\"\"a\"b\"\"\" b)",
       "BIND_SQL(SELECT '''it's''' AS A, \"\"\"a\"b\"\"\" B)"},
      {"bind_sql(select \"\"\"tri'ple\"\"\" as a)", "BIND_SQL(SELECT \"\"\"tri'ple\"\"\" AS A)"},
      {"bind_sql(select r'a\\'b', `my\\`t`.c # it's\n) 'z'",
       "BIND_SQL(SELECT R'a\\'b', `my\\`t`.C # it's\n) 'z'"},
      {"bind_sql_or(query(select \"x'y\" as a) for table t)",
       "BIND_SQL_OR(QUERY(SELECT \"x'y\" AS A) FOR TABLE T)"},
      {"bind_columns(a from sql(select 'tri\\'ple' as a)) \"b\"",
       "BIND_COLUMNS(A FROM sql(select 'tri\\'ple' as a)) \"B\""},
      // Outside that SQL, and after the call's closing parenthesis, the query's own rules hold.
      {"bind_sql (select f((1)), \"a\" x) \"c\" # 'd'",
       "BIND_SQL (SELECT F(1), \"a\" X) \"C\" # 'd'"},
      {"my_bind_sql(\"a\")", "MY_BIND_SQL(\"A\")"},
  };
  {
    const shared::SqlBodyDialectScope scope(shared::LanguageEnum::BIGQUERY);
    for (const Case& c : bigquery) {
      SCOPED_TRACE(c.input);
      EXPECT_EQ(clean_query(c.input), c.expected);
    }
  }
  // On the other dialects (and without one) a double-quoted text is a name, upper-cased, and
  // a backslash escapes nothing.
  const std::vector<Case> others = {
      {"bind_sql(select \"tri'ple\" as a)", "BIND_SQL(SELECT \"TRI'PLE\" AS A)"},
      {"bind_sql(select \"\"\"tri'ple\"\"\" as a)", "BIND_SQL(SELECT \"\"\"TRI'PLE\"\"\" AS A)"},
      {"bind_sql(select 'a\\' as a, 'b')", "BIND_SQL(SELECT 'a\\' AS A, 'b')"},
  };
  for (const std::optional<shared::LanguageEnum> dialect :
       {std::optional<shared::LanguageEnum>(), std::optional(shared::LanguageEnum::DUCKDB),
        std::optional(shared::LanguageEnum::TRINO)}) {
    const shared::SqlBodyDialectScope scope(dialect);
    for (const Case& c : others) {
      SCOPED_TRACE(c.input);
      EXPECT_EQ(clean_query(c.input), c.expected);
    }
  }
  // DuckDB's and DataFusion's escape strings take backslash escapes.
  const std::vector<Case> escape_strings = {
      {"bind_sql(select e'it\\'s' as a, 'q') x", "BIND_SQL(SELECT e'it\\'s' AS A, 'q') X"},
      {"sql(select E'a\\'b', 'c')", "sql(select E'a\\'b', 'c')"},
      {"bind_sql(select type'a\\' as a, 'b')", "BIND_SQL(SELECT TYPE'a\\' AS A, 'b')"},
  };
  for (const shared::LanguageEnum dialect :
       {shared::LanguageEnum::DUCKDB, shared::LanguageEnum::DATAFUSION}) {
    const shared::SqlBodyDialectScope scope(dialect);
    for (const Case& c : escape_strings) {
      SCOPED_TRACE(c.input);
      EXPECT_EQ(clean_query(c.input), c.expected);
    }
  }
}

// A body ends where the query's own quoting ends it; a dialect's string that does not end
// before that makes the body read by the query's rules, and the text after the body is
// cleaned as without a dialect. A backslash at the end of a string ('C:\') or in the query's
// own string of a FOR KEYSET ran BigQuery's string past the body, and the text after it
// was kept as written ('q' stayed lower-case and b too) or upper-cased inside its literals.
TEST(CleanQuery, ReadsTheTextAfterTheRequestsSqlAsWithoutADialect) {
  const struct {
    const char* body;
    const char* after;
  } cases[] = {
      {"bind_sql_or(query(select 'a' as a, 'q' as b0), for keyset 'C:\\')", " where b <> 'q'"},
      {"bind_sql_or(query(select 'a' as a) for table t, for keyset 'C:\\')", " where b <> 'q'"},
      {"bind_sql(select 'C:\\' as a)", " where b <> 'q'"},
      {"bind_sql(select e'C:\\' as a)", " where b <> 'q'"},
      {"bind_sql(select 'x' as a # c)", "\n where b <> 'q'"},
      {"bind_sql(select 1 as a) where b <> 'q' -- it's", ""},
  };
  for (const auto& c : cases) {
    const std::string input = std::string(c.body) + c.after;
    const std::string base = clean_query(input);
    for (const shared::LanguageEnum dialect :
         {shared::LanguageEnum::BIGQUERY, shared::LanguageEnum::DUCKDB,
          shared::LanguageEnum::DATAFUSION, shared::LanguageEnum::TRINO}) {
      SCOPED_TRACE(input + " " + std::string(shared::enum_value(dialect)));
      const shared::SqlBodyDialectScope scope(dialect);
      const std::string cleaned = clean_query(input);
      const std::size_t tail = std::strlen(c.after);
      ASSERT_GE(cleaned.size(), tail);
      EXPECT_EQ(cleaned.substr(cleaned.size() - tail), base.substr(base.size() - tail));
    }
  }
}

TEST(CleanQuery, QueryTextCannotStandForKeptText) {
  const std::vector<Case> cases = {
      {"select __preserved__0__ from t -- c", "SELECT __PRESERVED__0__ FROM T -- c"},
      {"select 'a' as __PRESERVED__0__", "SELECT 'a' AS __PRESERVED__0__"},
      // A kept text that itself holds the placeholder form comes back as written.
      {"select 1 -- __PRESERVED__0__\n, 'x'", "SELECT 1 -- __PRESERVED__0__\n, 'x'"},
      {"csv(__preserved__1__) 'q' -- __PRESERVED__0__",
       "csv(__preserved__1__) 'q' -- __PRESERVED__0__"},
      // Private-use characters in the query do not disturb the markers.
      {"select '\U000F0000' as a \U000F0000 -- \U000F0001",
       "SELECT '\U000F0000' AS A \U000F0000 -- \U000F0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(clean_query(c.input), c.expected);
  }
}

TEST(TextUtilities, BindSqlAndFormatPrefix) {
  EXPECT_TRUE(query_contains_user_bind_sql("select bind_sql ( 'x' )"));
  EXPECT_TRUE(query_contains_user_bind_sql("select 1 -- BIND_SQL(x)"));
  EXPECT_FALSE(query_contains_user_bind_sql("select my_bind_sql(x)"));
  EXPECT_FALSE(query_contains_user_bind_sql("select bind_sqlx(x)"));
  // A comment between the name and the parenthesis is white space there.
  for (const std::string text :
       {"bind_sql /* c */ (x)", "BIND_SQL-- c\n(x)", "bind_sql/*a*//*b*/(x)",
        "x := bind_sql -- c\r\n /* d */ (select 1)"}) {
    EXPECT_TRUE(query_contains_user_bind_sql(text)) << text;
  }
  EXPECT_FALSE(query_contains_user_bind_sql("bind_sql /* open (x)"));
  // The cleaned text's answer is the pattern's, also where the name is not looked for.
  const pycompat::re::PatternPtr pattern =
      pycompat::re::compile("\\bBIND_SQL\\s*\\(", pycompat::re::IGNORECASE);
  for (const std::string text :
       {"", "BIND_SQL", "X BIND_SQL(", "'bInD_sQl' (", "BBIND_SQL(", "bind_sq(", "B bind_sql\n(",
        "\u00e9 BIND_SQL (", "bind_\u017fql(", "BIND_SQL\u3000(", "\u00e9 BIND_SQ"}) {
    EXPECT_EQ(query_contains_user_bind_sql_in_cleaned(text), pattern->search(text).has_value())
        << text;
  }

  EXPECT_EQ(remove_format_prefix("FORMAT (WIDTH 80) SELECT A"), "SELECT A");
  EXPECT_EQ(remove_format_prefix("format(width (80))\n  select a  "), "select a");
  EXPECT_EQ(remove_format_prefix(" FORMAT (WIDTH 80) SELECT A"), " FORMAT (WIDTH 80) SELECT A");
  EXPECT_EQ(remove_format_prefix("FORMAT (WIDTH 80 SELECT A"), "FORMAT (WIDTH 80 SELECT A");
}

TEST(TextUtilities, QuotesAndXml) {
  const std::vector<Case> quotes = {
      {"'it''s'", "it''s"},
      {"`it's`", "it''s"},
      {"\"a'b\"", "a''b"},
      {"'", ""},
      {"'a\"", "'a\""},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : quotes) EXPECT_EQ(remove_quotes(c.input), c.expected) << c.input;
  // A double-quoted name of one token stands for its text; any other text is read as
  // remove_quotes reads it (the text of several tokens keeps its inner quotes).
  const std::vector<Case> names = {
      {"\"it's\"", "it's"},
      {"\"a\"\"b\"", "a\"b"},
      {"\"\"\"\"", "\""},
      {"\"\"", ""},
      {"\"a\" || 'x' || \"b\"", "a\" || ''x'' || \"b"},
      {"`it's`", "it''s"},
      {"'it''s'", "it''s"},
  };
  for (const Case& c : names) EXPECT_EQ(shared::text::unquote_name(c.input), c.expected) << c.input;
  EXPECT_EQ(xml_encode("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c'");
  EXPECT_EQ(xml_encode("&lt;"), "&amp;lt;");
  EXPECT_EQ(xml_encode(std::vector<std::string>{"<", "x"}),
            (std::vector<std::string>{"&lt;", "x"}));
}

TEST(TextUtilities, Parentheses) {
  EXPECT_EQ(find_matching_paren("(a(b)c)d", 0), 7);
  EXPECT_EQ(find_matching_paren("(a", 0), -1);
  EXPECT_EQ(remove_enclosing_parentheses("((a))"), "a");
  EXPECT_EQ(remove_enclosing_parentheses("()"), "");
  EXPECT_EQ(remove_enclosing_parentheses("("), "(");
  EXPECT_EQ(remove_enclosing_parentheses("(A) + (B)"), "A) + (B");
  EXPECT_EQ(collapse_redundant_parens("))((a))(("), "))(a)((");

  const std::set<std::string> in{"IN"};
  struct Keyword {
    std::string text;
    bool expected;
  };
  for (const Keyword& k : std::vector<Keyword>{{"x IN  (", true},
                                               {"PIN (", false},
                                               {"_IN (", true},
                                               {"in(", true},
                                               {"(", false},
                                               {"x \u0131n (", true}}) {
    EXPECT_EQ(_preceded_by_keyword(k.text, static_cast<std::int64_t>(k.text.size()) - 1, in),
              k.expected)
        << k.text;
  }
}

TEST(TextUtilities, StripSqlComments) {
  EXPECT_EQ(strip_sql_comments("select 1 -- a\n\n  \n/* b\n */ from t"), "select 1 \n from t");
  EXPECT_EQ(strip_sql_comments("'--x' /* y"), "'");
}

TEST(CleanQuery, AdjacentCallsFollowPlaceholders) {
  // A call right after a kept one follows the kept text, not a parenthesis: it is no call.
  const std::vector<Case> cases = {
      {"sql()sql(x)", "sql()SQL(X)"},
      {"sql() sql(x)", "sql() sql(x)"},
      {"json(sql(a)) csv(b", "json(sql(a)) CSV(B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(clean_query(c.input), c.expected);
  }
}

// A comment between a call's name and its parenthesis is white space there: the call keeps
// its text as it does without the comment (a table name its case, inline data all of it), on
// both roads. A literal there makes no call.
TEST(CleanQuery, ACommentBeforeACallsParenthesisKeepsTheCall) {
  const std::vector<Case> cases = {
      {"from table /* c */ (MyTab) x", "FROM TABLE /* c */ (MyTab) X"},
      {"from table -- c\n(MyTab)", "FROM TABLE -- c\n(MyTab)"},
      {"from Table/*a*/ /*b*/\f(MyTab)", "FROM TABLE/*a*/ /*b*/\f(MyTab)"},
      {"from csv /* c */ (a,b\n1,x)", "FROM csv /* c */ (a,b\n1,x)"},
      {"from tsv--c\n(a\nx) y", "FROM tsv--c\n(a\nx) Y"},
      {"from json /**/ ([{\"a\": \"x\"}])", "FROM json /**/ ([{\"a\": \"x\"}])"},
      {"from sql /* c */ (select a)", "FROM sql /* c */ (select a)"},
      {"from table 'q' (MyTab)", "FROM TABLE 'q' (MYTAB)"},
      {"from csv /* open (a)", "FROM CSV /* open (a)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(clean_query(c.input), c.expected);
    EXPECT_EQ(clean_query_general(c.input), c.expected);
  }
}

// The one-pass road of common queries and the general road give the same text, at the
// borders of the one-pass road (names split by kept forms, "((" split by one, text outside
// ASCII inside and outside kept forms, white space that is not ASCII at the ends) and over
// texts pieced together at random from such parts.
TEST(CleanQuery, OnePassRoadAgreesWithGeneralRoad) {
  const std::vector<std::string> texts = {
      "select person, reason(a) as son from t",
      "select cs'x'v(a), j/*c*/son(b), s--q\nl(c)",
      "(/*x*/(a)) + ( (b) )",
      "select 1 -- caf\u00e9\u3000",
      "\u3000select 1",
      "select '\u00df' as b /* \u00e9 */",
      "select `a``b` , 'c''d' , 'open",
      "select 1 /* open",
      "select 1 --",
      "x--\r\ny",
      "/**/ a",
      " \t",
      "select json(a), csv(b), tsv(c), sql(d)",
      "select bind_sql(x)",
      "select JSON_EXTRACT(a) as b",
      "f((a))",
      "select a from csv(id,x\n1,'it''s (\n2,\"b)\") where t",
      "x := JSON(\"a\\\")\" (\") + Tsv\n(b)",
      "'a'csv(b)",
      "/*c*/tsv(d)",
      "csv(e)csv(f)",
      "xcsv(h)",
      "_json(i)",
      "csv(open ( ",
      "t, c, j, CT(x), tJ(y)",
      "select \"it's (x\" , \"a\"\"'b\" , \"\u00e9'\" , \"csv(a'\" , \"open 'q",
      "select \"a\"\" , 'x' , \"b\" , 'y",
      "select \"\"\"it's csv(a\"\"\" , \"\"\"b\" , \"\"\"\"\"\"x",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(clean_query(text), clean_query_general(text));
  }
  const std::vector<std::string> parts = {
      "select ", "a",  "B",  " ",   "(",    ")",      "((",  "'",  "''",  "`",     "--",   "\n",
      "\r",      "/*", "*/", "csv", "Tsv",  "jSon",   "sql", "j",  "son", "s",     "v",    "\u00df",
      "\u3000",  ",",  "_",  "1",   "csv(", "Json (", "t",   "\"", "\\",  "table", "/*c*/"};
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::uint32_t length = next() % 12;
    for (std::uint32_t i = 0; i < length; ++i) text += parts[next() % parts.size()];
    SCOPED_TRACE(text);
    ASSERT_EQ(clean_query(text), clean_query_general(text));
  }
}

// A text told to clean to itself gives itself back when cleaned again: callers then skip
// that second cleaning.
TEST(CleanQuery, ATextToldToCleanToItselfDoes) {
  const std::vector<std::string> parts = {
      "select ", "a",  "B",  " ",   "(",    ")",      "((",  "'",  "''",  "`",     "--", "\n",
      "\r",      "/*", "*/", "csv", "Tsv",  "jSon",   "sql", "j",  "son", "s",     "v",  "\u00df",
      "\u3000",  ",",  "_",  "1",   "csv(", "Json (", "t",   "\"", "\\",  "table", "\t", "\u00a0"};
  std::uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  int told = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::uint32_t length = next() % 12;
    for (std::uint32_t i = 0; i < length; ++i) text += parts[next() % parts.size()];
    SCOPED_TRACE(text);
    bool cleans_to_itself = false;
    const std::string cleaned = clean_query(text, cleans_to_itself);
    ASSERT_EQ(cleaned, clean_query(text));
    if (!cleans_to_itself) continue;
    ++told;
    ASSERT_EQ(clean_query(cleaned), cleaned);
  }
  EXPECT_GT(told, 1000);
}

// The cost grows linearly: four times the input takes about four times as long.
TEST(CleanQuery, LargeRepetitiveInputsCleanInLinearTime) {
  const auto repeated = [](std::string_view unit, std::size_t size) {
    std::string s;
    while (s.size() < size) s += unit;
    return s;
  };
  const std::vector<std::function<std::string(std::size_t)>> inputs = {
      [&](std::size_t n) { return repeated("SQL(", n); },
      [&](std::size_t n) { return repeated("JSON (", n); },
      [&](std::size_t n) { return repeated("CSV(", n); },
      [&](std::size_t n) { return repeated("'x'SQL(", n); },
      [&](std::size_t n) { return repeated("sql()", n); },
      [](std::size_t n) { return std::string(n / 2, '(') + "a" + std::string(n / 2, ')'); },
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i](16));
    EXPECT_FALSE(clean_query(inputs[i](200 * 1024)).empty());
    const double growth = testing_support::time_growth(
        [&](std::size_t n) { EXPECT_FALSE(clean_query(inputs[i](n)).empty()); }, 50 * 1024);
    EXPECT_LT(growth, testing_support::kLinearGrowthBound);
  }
}

// The reserved-name test compares ASCII names letter by letter and upper-cases any other
// text first, as str.upper() does: a letter outside ASCII may map to an ASCII one, so a
// text that is not ASCII passes the tests of first letter and length it may fail as written.
TEST(UpperIsOneOf, MatchesAsUpperCased) {
  static constexpr std::array<std::string_view, 4> kNames = {"PI", "E", "NULL", "IN"};
  static constexpr UpperNames names(kNames);
  // "\xc4\xb1" is a dotless i, which upper-cases to I; "\xc3\xa9" is an accented e.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"PI", true},          {"pi", true},        {"nUlL", true},      {"e", true},
      {"PIE", false},        {"P", false},        {"", false},         {"P1", false},
      {"p\xc4\xb1", true},   {"\xc3\xa9", false}, {"\xc4\xb1n", true}, {"XI", false},
      {"\xc4\xb1nn", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(upper_is_one_of(text, names), expected) << text;
}

}  // namespace
}  // namespace lumora::parser
