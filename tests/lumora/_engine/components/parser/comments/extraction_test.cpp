// Comment extraction over hand-made node records: records and spans, classification,
// the token stream, runs, relations and candidate ranking.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "OmrelLexer.h"
#include "lumora/_engine/components/parser/comment_extraction.hpp"

namespace lumora::parser::comments {
namespace {

using native_parser::ASTNode;
using native_parser::HiddenToken;
using pycompat::Value;

native_parser::SourceSpan span(int l1, int c1, int l2, int c2, int i1, int i2) {
  native_parser::SourceSpan s;
  s.start_line = l1;
  s.start_column = c1;
  s.stop_line = l2;
  s.stop_column = c2;
  s.start_index = i1;
  s.stop_index = i2;
  return s;
}

ASTNode node(std::string hash, std::string class_name, std::string value,
             native_parser::SourceSpan s, int rule_index = 0) {
  ASTNode n;
  n.hash = std::move(hash);
  n.class_name = std::move(class_name);
  n.value = std::move(value);
  n.span = s;
  n.rule_index = rule_index;
  return n;
}

HiddenToken hidden(std::string text, native_parser::SourceSpan s) {
  HiddenToken h;
  h.text = std::move(text);
  h.span = s;
  return h;
}

TEST(CommentRecords, DenseSpansAndDictionaries) {
  EXPECT_EQ(_dense_span(0, 0, 0, 0, 0, 0), "(pos: 0,0 to 0,0), (idx: 0 to 0)");
  EXPECT_EQ(_dense_span(2, 4, 2, 9, -1, 19), "(pos: 2,4 to 2,9), (idx: -1 to 19)");
  // Every digit count, the edges between them, and numbers past five digits.
  const std::vector<std::int64_t> numbers = {
      1,     9,     10,    99,     100,    101, 999,        1000,      9999,
      10000, 10203, 99999, 100000, 123456, -42, 4294967296, INT64_MAX, INT64_MIN};
  for (const std::int64_t n : numbers) {
    const std::string text = std::to_string(n);
    EXPECT_EQ(_dense_span(n, 7, 3, n, n, n),
              "(pos: " + text + ",7 to 3," + text + "), (idx: " + text + " to " + text + ")")
        << n;
  }
  ParseToken comment{"LINE_COMMENT", "-- a", 1, 0, 1, 4, 0, 3, std::nullopt, std::nullopt};
  EXPECT_EQ(
      comment.to_dict().repr(),
      "{'type': 'LINE_COMMENT', 'value': '-- a', 'span': '(pos: 1,0 to 1,4), (idx: 0 to 3)'}");
  comment.hash = "";
  EXPECT_TRUE(comment.to_dict().as_dict().contains(Value("hash")));
  const NodeAnchor anchor{"h", "Terminal", "COMMA", ",", 1, 2, 1, 3, 2, 2};
  EXPECT_EQ(anchor.to_dict().as_dict().at(Value("span")),
            Value(SourceSpan{1, 2, 1, 3, 2, 2}.dense()));
  EXPECT_EQ(_parse_dense_span_indices("(pos: 1,0 to 1,4), (idx: 0 to 4)"),
            std::make_pair(std::int64_t{0}, std::int64_t{4}));
  EXPECT_EQ(_parse_dense_span_indices("(pos: 1,0 to 1,4), (idx: 0 to x)"), std::nullopt);
  EXPECT_EQ(_parse_dense_span_indices("(idx: 7)"), std::nullopt);
  EXPECT_EQ(_parse_dense_span_indices(""), std::nullopt);
  EXPECT_EQ(_parse_anchor_start_line(
                Value::dict({{Value("span"), Value("(pos: 12,4 to 12,9), (idx: 1 to 2)")}})),
            12);
  EXPECT_EQ(_parse_anchor_start_line(Value::dict()), std::nullopt);
  EXPECT_EQ(_normalize_comment_text("a\r\n\n"), "a\r");
  EXPECT_EQ(_normalize_comment_text("\na"), "\na");
}

TEST(CommentClassification, DirectivesByWholeContent) {
  struct Case {
    const char* text;
    bool directive;
  };
  for (const Case& c : std::vector<Case>{
           {"-- NON-STRICT", true},
           {"--- non-strict  ", true},
           {"/* SQL */", true},
           {"/*omrel*/", true},
           {"---OMREL", true},
           {"-- SQL query below reads the raw table", false},
           {"-- SQLX", false},
           {"-- NON-STRICT please", false},
           {"-- NONSTRICT", false},
           {"-- use SQL", false},
           {"/* -- SQL */", false},
           {"-- ACK-ABCD", false},
           // Beyond ASCII the whole text is upper-cased: the long s is an S.
           {"-- \u017fql", true},
           {"-- s\u00e9l", false},
       }) {
    EXPECT_EQ(_is_directive_comment(c.text), c.directive) << c.text;
  }
  EXPECT_EQ(_hidden_comment_type("  /* x */"), "BLOCK_COMMENT");
  EXPECT_EQ(_hidden_comment_type("--*"), "SECTION_COMMENT");
  EXPECT_EQ(_hidden_comment_type("--  * x"), "SECTION_COMMENT");
  EXPECT_EQ(_hidden_comment_type("--- x"), "LINE_COMMENT");
  EXPECT_EQ(_hidden_comment_type("-- x *"), "LINE_COMMENT");
  EXPECT_EQ(_hidden_comment_type(" \n"), std::nullopt);
  EXPECT_EQ(_structural_token_type(omrel::OmrelLexer::ORDER), "ORDER_BY");
  EXPECT_EQ(_structural_token_type(omrel::OmrelLexer::COMMA), "COMMA");
  EXPECT_EQ(_structural_token_type(omrel::OmrelLexer::LEFT_PAREN), "OTHER");
}

// "SELECT A, B" with comments: a select item per name, its expression and its terminal.
std::vector<ASTNode> two_items() {
  return {
      node("s", "Terminal", "SELECT", span(1, 0, 1, 6, 0, 5), omrel::OmrelLexer::SELECT),
      node("i1", "SelectSingleExpr", "A", span(2, 2, 2, 2, 9, 9)),
      node("e1", "Expression", "A", span(2, 2, 2, 2, 9, 9)),
      node("a", "Terminal", "A", span(2, 2, 2, 3, 9, 9), omrel::OmrelLexer::IDENTIFIER),
      node("c", "Terminal", ",", span(2, 3, 2, 4, 10, 10), omrel::OmrelLexer::COMMA),
      node("i2", "SelectSingleExpr", "B", span(4, 2, 4, 2, 48, 48)),
      node("b", "Terminal", "B", span(4, 2, 4, 3, 48, 48), omrel::OmrelLexer::IDENTIFIER),
      node("x", "Error", "?", span(4, 4, 4, 5, -1, -1)),
  };
}

TEST(CommentStream, TerminalsAndCommentsInOrder) {
  const std::vector<ASTNode> nodes = two_items();
  const std::vector<HiddenToken> hiddens = {
      hidden(" ", span(1, 6, 1, 7, 6, 6)),
      hidden("-- first\n", span(2, 5, 3, 0, 12, 20)),
      hidden("/* NON-STRICT */", span(3, 0, 3, 16, 21, 36)),
      hidden("-- SELECT", span(1, 0, 1, 9, 0, 8)),
  };
  const std::vector<ParseToken> stream = build_parse_token_stream(nodes, hiddens);
  std::vector<std::string> kinds;
  for (const ParseToken& t : stream)
    kinds.push_back(std::string(t.type) + ":" + std::string(t.value));
  // The comment at the SELECT keyword's position sorts after it; the directive is left out.
  EXPECT_EQ(kinds, (std::vector<std::string>{"SELECT:SELECT", "LINE_COMMENT:-- SELECT", "OTHER:A",
                                             "COMMA:,", "LINE_COMMENT:-- first\n", "OTHER:B"}));
  const NodeIndex index = build_node_index(nodes);
  EXPECT_EQ(index.by_hash.size(), 8u);
  ASSERT_EQ(index.anchors.size(), 7u);
  // A select item and the expression it starts with keep the order of the records.
  EXPECT_EQ(index.anchors[1].hash, "i1");
  EXPECT_EQ(index.anchors[2].hash, "e1");
  EXPECT_EQ(index.anchors[1].type, "FEATURE_DEFINITION");
  ASSERT_NE(index.terminal_at(10), nullptr);
  EXPECT_EQ(index.terminal_at(10)->type, "COMMA");
  EXPECT_EQ(index.terminal_at(11), nullptr);
}

// A select item's anchor names the feature its alias member points to. The member entry is
// read as JSON (the exporter's plain arrays without a parser), and the hash is found by its
// pre-order number or, for other hashes, through a map: both give the same names.
TEST(CommentRecords, SelectItemNamesFromMemberEntries) {
  auto records = [](bool numbered, const std::string& entry) {
    auto h = [&](int n) { return (numbered ? "0x" : "n") + std::to_string(n); };
    // The entry's hashes renamed as the records are.
    std::string renamed;
    for (std::size_t at = 0; at < entry.size(); ++at) {
      if (!numbered && entry.compare(at, 2, "0x") == 0) {
        renamed += 'n';
        ++at;
      } else {
        renamed += entry[at];
      }
    }
    std::vector<ASTNode> nodes = {
        node(h(1), "SelectSingleExpr", "AASX", span(1, 7, 1, 12, 7, 12)),
        node(h(2), "Expression", "A", span(1, 7, 1, 7, 7, 7)),
        node(h(3), "Terminal", "A", span(1, 7, 1, 8, 7, 7), omrel::OmrelLexer::IDENTIFIER),
        node(h(4), "Terminal", "AS", span(1, 9, 1, 11, 9, 10), omrel::OmrelLexer::AS),
        node(h(5), "IdentifierDefault", "X", span(1, 12, 1, 12, 12, 12)),
    };
    nodes[0].attribute_values = {{"asname", renamed}};
    return nodes;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(["0x5"])", "X"},  {R"(["0x5","0x2"])", "X"},  {R"("0x5")", "X"},      {"0x5", "X"},
      {"[]", "AASX"},       {R"(["0x9"])", "AASX"},     {R"(["0x5",)", "AASX"}, {R"([""])", "AASX"},
      {R"(["0x5"] )", "X"}, {R"(["0\u0078"])", "AASX"},
  };
  for (const auto& [entry, name] : cases) {
    for (const bool numbered : {true, false}) {
      SCOPED_TRACE(entry + (numbered ? " numbered" : " named"));
      const std::vector<ASTNode> nodes = records(numbered, entry);
      const NodeIndex index = build_node_index(nodes);
      ASSERT_FALSE(index.anchors.empty());
      EXPECT_EQ(index.anchors.front().class_name, "SelectSingleExpr");
      EXPECT_EQ(index.anchors.front().value, name);
    }
  }
}

TEST(CommentRuns, TrailingCommentsStandAlone) {
  const std::vector<ASTNode> nodes = two_items();
  // A comment after the comma, another on the next line, a third on its own line: the first
  // trails the comma; the two others form one leading run.
  const std::vector<HiddenToken> hiddens = {
      hidden("-- after comma\n", span(2, 5, 3, 0, 12, 26)),
      hidden("-- about B", span(3, 0, 3, 10, 27, 36)),
      hidden("/* more */", span(3, 11, 3, 21, 37, 46)),
  };
  const std::vector<ParseToken> stream = build_parse_token_stream(nodes, hiddens);
  const std::vector<CommentRun> runs = collect_comment_runs(stream);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].comments.size(), 1u);
  EXPECT_EQ(runs[1].comments.size(), 2u);
  EXPECT_TRUE(_is_trailing(stream, runs[0].start));
  EXPECT_FALSE(_is_trailing(stream, runs[1].start));

  const Value plan = extract_comment_attachments(nodes, hiddens);
  const Value& attached = plan.as_dict().at(Value("attached_comments"));
  ASSERT_EQ(attached.as_list().size(), 2u);
  const Value& trailing = attached.as_list()[0];
  EXPECT_EQ(trailing.as_dict().at(Value("attachment")), Value("trailing"));
  EXPECT_EQ(trailing.as_dict().at(Value("anchor")).as_dict().at(Value("hash")), Value("i1"));
  const Value& leading = attached.as_list()[1];
  EXPECT_EQ(leading.as_dict().at(Value("comment")).repr(),
            "{'text': '-- about B\\n/* more */', 'span': '(pos: 3,0 to 3,21), (idx: 27 to 46)'}");
  EXPECT_EQ(leading.as_dict().at(Value("anchor")).as_dict().at(Value("hash")), Value("i2"));
  // The select item, not its terminal, stands for their common start on the next line.
  const Value& possible = leading.as_dict().at(Value("possible_anchors"));
  EXPECT_EQ(possible.as_list()[0].as_dict().at(Value("hash")), Value("i2"));
  EXPECT_EQ(possible.as_list()[0].as_dict().at(Value("relation")), Value("next_line"));
  EXPECT_LE(possible.as_list().size(), 8u);
}

TEST(CommentRuns, RelationsAndContentLines) {
  // A comment on lines 5 to 6 covering offsets 40 to 60.
  auto relation = [](int line, int start, int stop) {
    return _anchor_relation(
        40, 60, 5, 6, NodeAnchor{"", "Terminal", "OTHER", "x", line, 0, line, 1, start, stop});
  };
  EXPECT_EQ(relation(6, 50, 51), "overlapping");
  EXPECT_EQ(relation(5, 30, 45), "overlapping");
  EXPECT_EQ(relation(6, 61, 62), "same_line");
  EXPECT_EQ(relation(4, 20, 21), "prev_line");
  EXPECT_EQ(relation(2, 5, 6), "before_prev_line");
  EXPECT_EQ(relation(7, 70, 71), "next_line");
  EXPECT_EQ(relation(9, 90, 91), "after_next_line");
  // A run that ends at column 0 of line 8 has its content on line 7: an anchor on line 8 is
  // on the next line.
  const SourceSpan run{6, 0, 8, 0, 40, 60};
  NodeIndex index;
  index.anchors.push_back(NodeAnchor{"h", "Terminal", "OTHER", "x", 8, 0, 8, 1, 61, 61});
  const Value possible = _possible_anchors(run, index);
  EXPECT_EQ(possible.as_list()[0].as_dict().at(Value("relation")), Value("next_line"));
}

TEST(CommentPlan, EmptyInputsAndDirectivesOnly) {
  const Value empty = extract_comment_attachments({}, {});
  EXPECT_EQ(empty.repr(), "{'attached_comments': [], 'unrecognized_comments': []}");
  EXPECT_EQ(extract_comment_tokens({}, {}).repr(), "{'tokens': []}");
  const std::vector<ASTNode> nodes = two_items();
  const Value directives =
      extract_comment_attachments(nodes, {hidden("-- OMREL", span(1, 7, 1, 15, 7, 14)),
                                          hidden("/* sql */", span(3, 0, 3, 9, 21, 29))});
  EXPECT_EQ(directives.repr(), "{'attached_comments': [], 'unrecognized_comments': []}");
  EXPECT_EQ(extract_comment_tokens(nodes, {}).as_dict().at(Value("tokens")).as_list().size(), 4u);
}

}  // namespace
}  // namespace lumora::parser::comments
