/*
 * Checks how a query text is sorted into a mode, how SHOW commands are taken apart, and how
 * embedded OMREL blocks are replaced inside ordinary SQL. Classification looks at marker comments
 * and at the shape of the statement. The rewriter finds blocks by scanning past quotes and
 * comments, hands each body to a translator callback and puts the result in parentheses. The
 * low-level scanners behind such searches are tested last, by position.
 */
#include <gtest/gtest.h>

#include "lumora/_engine/shared/query_mode.hpp"

using namespace lumora::shared;

TEST(QueryMode, Classification) {
  using M = QueryModeEnum;
  // A line comment selects a mode at the start but not at the end, whereas a block comment counts
  // anywhere outside quotes if it holds the mode word alone: "SQL mode" does not qualify. Without
  // a marker the statement decides: `select *` from "t" is SQL and from "lu.x" JDBC, but naming a
  // column of LU.t gives OMREL.
  const std::vector<std::pair<std::string, M>> cases = {
      {"-- sql\nSELECT a FROM t", M::SQL},
      {"SELECT 1 -- SQL", M::OMREL},
      {"SELECT 1 /* SQL */", M::SQL},
      {"/* omrel */ SELECT * FROM t", M::OMREL},
      {"/* SQL mode */ SELECT 1", M::OMREL},
      {"SELECT '/* SQL */'", M::OMREL},
      {"SELECT 'open /* SQL */", M::OMREL},
      {"SHOW TABLES", M::JDBC},
      {"show schemas in x", M::JDBC},
      {"SHOW COLUMNS FROM t", M::JDBC},
      {"SHOW FEATURES", M::OMREL},
      {"SHOW JDBC TABLES", M::OMREL},
      {"SHOW JDBC COLUMNS FROM t", M::SQL},
      {"SHOW JDBC COLUMNS FROM LU.x", M::OMREL},
      {"select * from lu.x", M::JDBC},
      {"SELECT * FROM \"LU\".\"T\"", M::JDBC},
      {"select * from t", M::SQL},
      {"select *\nfrom\n t", M::SQL},
      {"SELECT a FROM LU.t", M::OMREL},
      {"SELECT a FROM SYSTEM.JDBC.TABLES", M::JDBC},
      {"SELECT a FROM x.INFORMATION_SCHEMA.TABLES", M::SQL},
      {"SELECT a FROM LU.t JOIN x.INFORMATION_SCHEMA.c", M::OMREL},
      {"", M::OMREL},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(infer_query_mode(query), expected) << query;
}

TEST(QueryMode, KeywordComments) {
  EXPECT_TRUE(check_keyword_in_comments("  -- non-strict\r\nSELECT 1", "NON-STRICT"));
  EXPECT_TRUE(check_keyword_in_comments("SELECT 1 /*  Non-Strict */", "NON-STRICT"));
  // A comment that is never closed does not count, but one closed before it still does.
  EXPECT_FALSE(check_keyword_in_comments("SELECT 1 /* unclosed", "NON-STRICT"));
  EXPECT_FALSE(check_keyword_in_comments("SELECT 1 /* x /* NON-STRICT", "NON-STRICT"));
  EXPECT_TRUE(check_keyword_in_comments("/* NON-STRICT */ SELECT 1 /* unclosed", "NON-STRICT"));
}

TEST(QueryMode, MetadataCommand) {
  auto r = parse_metadata_command("SHOW TABLES FROM a IN b LIKE 'x%'");
  EXPECT_EQ(r["command"], "SHOW TABLES");
  // FROM and IN both name the schema here, and the later one wins.
  EXPECT_EQ(r["schema"], "b");
  EXPECT_EQ(r["like_pattern"], "x%");
  EXPECT_EQ(parse_metadata_command("show columns from `t`")["table"], "t");
  EXPECT_EQ(parse_metadata_command("SHOW SCHEMAS WITHIN cat")["catalog"], "cat");
  auto unknown = parse_metadata_command("  SELECT 1 ");
  EXPECT_EQ(unknown["command"], "UNKNOWN");
  EXPECT_EQ(unknown["raw_query"], "SELECT 1");
}

namespace {

struct Call {
  std::string body;
  int sequence;
};

}  // namespace

TEST(HybridRewriter, BlocksAndNumbering) {
  HybridSQLRewriter rw;
  std::vector<Call> calls;
  // Returning "T" with the sequence number makes the order of translation visible in the rewritten
  // text.
  auto translator = [&calls](const std::string& body, int n) {
    calls.push_back({body, n});
    return "T" + std::to_string(n);
  };
  EXPECT_EQ(rw.rewrite("SELECT * FROM OMREL(SELECT a FROM t)", translator), "SELECT * FROM (T1)");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, "SELECT a FROM t");

  calls.clear();
  // Inner blocks are translated first. "b" becomes T1, so the outer block is handed "a (T1)" and
  // becomes T2.
  EXPECT_EQ(rw.rewrite("OMREL( a OMREL( b ) )", translator), "(T2)");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body, "b");
  EXPECT_EQ(calls[0].sequence, 1);
  EXPECT_EQ(calls[1].body, "a (T1)");
  EXPECT_EQ(calls[1].sequence, 2);

  // The keyword must stand alone as a word, and a block comment can take the place of the
  // parentheses. Quoted or commented text is left alone, a quoted parenthesis does not close a
  // block, and an unclosed block stays as written. An empty body is still translated.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x omrel /* SELECT 1 */ y", "x (T1) y"},
      {"OMREL \n (q)", "(T1)"},
      {"my_omrel(x) x1OMREL(x) OMRELX(x)", "my_omrel(x) x1OMREL(x) OMRELX(x)"},
      {"a.OMREL(x)", "a.(T1)"},
      {"'OMREL(x)' -- OMREL(y)\n/* OMREL(z) */", "'OMREL(x)' -- OMREL(y)\n/* OMREL(z) */"},
      {"OMREL( SELECT ')' )", "(T1)"},
      {"SELECT * FROM OMREL( a", "SELECT * FROM OMREL( a"},
      {"OMREL()", "(T1)"},
  };
  for (const auto& [input, expected] : cases) {
    calls.clear();
    EXPECT_EQ(rw.rewrite(input, translator), expected) << input;
  }
  EXPECT_FALSE(rw.is_hybrid("SELECT * FROM OMREL( a"));
  EXPECT_TRUE(rw.is_hybrid("OMREL(a OMREL(b))"));
  calls.clear();
  rw.rewrite("OMREL(x)", translator);
  EXPECT_EQ(calls[0].sequence, 1);  // numbering restarts per call

  // A failing translator ends the rewrite with its error.
  EXPECT_THROW(
      rw.rewrite("OMREL(x)",
                 [](const std::string&, int) -> std::string { throw std::runtime_error("no"); }),
      std::runtime_error);
}

TEST(HybridRewriter, Scanners) {
  // The result is the position just past the closing quote; a doubled quote does not end the span.
  // An open quote runs to the end of the text.
  EXPECT_EQ(quoted_span_end("'it''s' x", 0), 7u);
  EXPECT_EQ(quoted_span_end("'open", 0), 5u);
  // The star of the opening cannot also serve as the star of the closing.
  EXPECT_EQ(find_block_comment_end("/*/", 0), std::string_view::npos);
  // The quoted parenthesis at 4 is not counted; the matching one is at 10, so the result is 11.
  EXPECT_EQ(find_matching_sql_paren("(a '(' (b)) c", 0), 11u);
  EXPECT_EQ(find_matching_sql_paren("(a", 0), std::string_view::npos);
}
