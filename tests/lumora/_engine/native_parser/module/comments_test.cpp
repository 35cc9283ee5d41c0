// Hidden tokens and the attachment of comments to node records, over the fixture grammar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace lumora::native_parser {
namespace {

using testing_support::parseFixture;

// Every attached comment as "Class(value) leading|trailing: text", in node order.
std::vector<std::string> placements(const ASTBuilder::ParseResult& result) {
  // Leading comments come before trailing ones within a node, whatever their order in the text. A
  // comment attached to two nodes would be listed twice, so comparing the full list also proves
  // that each is placed once.
  std::vector<std::string> out;
  for (const ASTNode& node : result.nodes) {
    const std::string where = node.class_name + "(" + node.value.str() + ")";
    for (const std::string& text : node.leading_comments)
      out.push_back(where + " leading: " + text);
    for (const std::string& text : node.trailing_comments)
      out.push_back(where + " trailing: " + text);
  }
  return out;
}

// `name` only labels a failure. An empty `expected` means that no node carries a comment, either
// because the text has none or because they are dropped.
struct Case {
  const char* name;
  const char* text;
  std::vector<std::string> expected;
};

TEST(CommentAttachment, PlacesEachCommentOnOneNode) {
  const Case cases[] = {
      {"whitespace only", "SELECT  1\n", {}},
      {"after the statement on its line", "SELECT 1 -- one", {"Select(SELECT1) trailing: -- one"}},
      {"between operands",
       "SELECT a /* mid */ + 1",
       {"ValueExpressionDefault(a) trailing: /* mid */"}},
      {"line above", "-- about\nSELECT 1", {"SingleStatement(SELECT1<EOF>) leading: -- about"}},
      {"two lines above",
       "-- one\n-- two\nSELECT 1",
       {"SingleStatement(SELECT1<EOF>) leading: -- one",
        "SingleStatement(SELECT1<EOF>) leading: -- two"}},
      {"blank line before the code",
       "-- far\n\nSELECT 1",
       {"Terminal(<EOF>) trailing: [UNRECOGNIZED]-- far"}},
      {"a directive breaks the run",
       "-- upper\n-- sql\nSELECT 1",
       {"Terminal(<EOF>) trailing: [UNRECOGNIZED]-- upper"}},
      {"block over lines, code on the line after its end",
       "/* a\nb */\nSELECT 1",
       {"Terminal(<EOF>) trailing: [UNRECOGNIZED]/* a\nb */"}},
      {"block over lines, code on its second line",
       "/* a\n */ SELECT 1",
       {"SingleStatement(SELECT1<EOF>) leading: /* a\n */"}},
      {"last line leads the end of input",
       "SELECT 1\n-- tail",
       {"Terminal(<EOF>) leading: -- tail"}},
      {"after a blank line at the end",
       "SELECT 1\n\n-- tail\n",
       {"Terminal(<EOF>) leading: -- tail"}},
      {"section headings",
       "SELECT 1 -- * Heading\n\n\n--   *\tother\n\n",
       {"Select(SELECT1) trailing: [SECTION]-- * Heading",
        "Terminal(<EOF>) trailing: [UNRECOGNIZED][SECTION]--   *\tother"}},
      {"short forms",
       "SELECT 1 /**/ --*",
       {"Select(SELECT1) trailing: [SECTION]/**/", "Select(SELECT1) trailing: --*"}},
      {"directives are dropped",
       "SELECT 1 -- Non-Strict\n--NON-STRICT\n/*sql*/ ---OMREL x\n-- sqlish",
       {}},
      {"hyphens inside a block are kept",
       "SELECT 1 /*--SQL*/",
       {"Select(SELECT1) trailing: /*--SQL*/"}},
      {"line break forms are stripped",
       "-- crlf\r\nSELECT 1 -- lf\n",
       {"SingleStatement(SELECT1<EOF>) leading: -- crlf", "Select(SELECT1) trailing: -- lf"}},
  };
  for (const Case& c : cases) {
    // All cases share one test, so the trace tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(placements(parseFixture(c.text)), c.expected);
  }
}

// Neither comment shares a line with the 1, and no code follows them, so both stay unplaced.
TEST(CommentAttachment, UnplacedCommentsGoToTheLastRecordInTextOrder) {
  // An expression parse ends without an end-of-input node: the last record takes them.
  auto result = parseFixture("1\n\n-- one\n\n-- two", "expression");
  EXPECT_EQ(placements(result),
            (std::vector<std::string>{"Terminal(1) trailing: [UNRECOGNIZED]-- one",
                                      "Terminal(1) trailing: [UNRECOGNIZED]-- two"}));
}

// The stop line and column are exclusive while the stop index is inclusive: the space at index 6
// has columns 6 to 7 but indices 6 to 6. A token that ends in a line break therefore stops at
// column 0 of the next line. "-- ü\r\n" is six code points, indices 11 to 16, although ü takes two
// bytes.
TEST(HiddenTokens, SpansEndJustPastTheToken) {
  auto result = parseFixture("SELECT 'é' -- ü\r\n /* x\n y */1");
  struct Row {
    const char* text;
    SourceSpan span;
  };
  const Row rows[] = {
      {" ", {1, 6, 1, 7, 6, 6}},
      {" ", {1, 10, 1, 11, 10, 10}},
      {"-- ü\r\n", {1, 11, 2, 0, 11, 16}},
      {" ", {2, 0, 2, 1, 17, 17}},
      // Columns count code points, like the start columns.
      {"/* x\n y */", {2, 1, 3, 5, 18, 27}},
  };
  // An ASSERT, since the loop indexes the result by row and a shorter list would be read past its
  // end.
  ASSERT_EQ(result.hidden_tokens.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const HiddenToken& token = result.hidden_tokens[i];
    EXPECT_EQ(token.text, rows[i].text);
    // Channel 1 is ANTLR's hidden channel.
    EXPECT_EQ(token.channel, 1);
    EXPECT_EQ(token.span.start_line, rows[i].span.start_line);
    EXPECT_EQ(token.span.start_column, rows[i].span.start_column);
    EXPECT_EQ(token.span.stop_line, rows[i].span.stop_line);
    EXPECT_EQ(token.span.stop_column, rows[i].span.stop_column);
    EXPECT_EQ(token.span.start_index, rows[i].span.start_index);
    EXPECT_EQ(token.span.stop_index, rows[i].span.stop_index);
  }
  // With no white space or comment in the text the list is empty.
  EXPECT_TRUE(parseFixture("SELECT+1", "singleStatement").hidden_tokens.empty());
}

// Hidden tokens are returned even when no node records are, so a caller can ask for the comments
// alone.
TEST(HiddenTokens, ComeBackWithoutNodes) {
  auto result = parseFixture("SELECT -- c\n", "singleStatement", false, false);
  EXPECT_TRUE(result.nodes.empty());
  // The space after SELECT is token 0 and the comment token 1; the ASSERT guards that index.
  ASSERT_EQ(result.hidden_tokens.size(), 2u);
  EXPECT_EQ(result.hidden_tokens[1].text, "-- c\n");
}

}  // namespace
}  // namespace lumora::native_parser
