// The attachment plans of a corpus of commented queries, parsed by the native parser: each
// comment run with its attachment kind and the anchor it resolves to (class and value), or
// "unrecognized". The plans are the same in every run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumora/_engine/components/parser/comment_extraction.hpp"
#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/comment_tree_sources.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"

namespace lumora::parser::comments {
namespace {

using pycompat::Value;

Value plan_of(const std::string& query) {
  native_parser::ASTBuilder builder;
  const auto result = builder.parse(clean_query(query), "multiStatement", false);
  EXPECT_TRUE(result.errors.empty()) << query;
  return extract_comment_attachments(result.nodes, result.hidden_tokens);
}

// One line per run, in text order: "leading SelectSingleExpr 'B' <- -- about b".
std::vector<std::string> summary(const Value& plan) {
  std::vector<std::string> lines;
  auto text = [](const Value& entry) {
    return entry.as_dict().at(Value("comment")).as_dict().at(Value("text")).str();
  };
  std::vector<std::pair<std::string, std::string>> ordered;
  for (const char* list : {"attached_comments", "unrecognized_comments"}) {
    for (const Value& entry : plan.as_dict().at(Value(list)).as_list()) {
      const Value& anchor = entry.as_dict().at(Value("anchor"));
      std::string line = entry.as_dict().at(Value("attachment")).str() + " ";
      if (anchor.is_none()) {
        line += "unrecognized";
      } else {
        line += anchor.as_dict().at(Value("class_name")).str() + " '" +
                anchor.as_dict().at(Value("value")).str() + "'";
      }
      ordered.emplace_back(entry.as_dict().at(Value("comment")).as_dict().at(Value("span")).str(),
                           line + " <- " + text(entry));
    }
  }
  // Text order: by the start offset in the run's dense span.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return _parse_dense_span_indices(a.first)->first < _parse_dense_span_indices(b.first)->first;
  });
  for (auto& [span, line] : ordered) lines.push_back(line);
  return lines;
}

struct Golden {
  std::string query;
  std::vector<std::string> plan;
};

const std::vector<Golden>& corpus() {
  static const std::vector<Golden> cases = {
      {"-- the answer\nselect 42 as answer",
       {"leading SelectSingleExpr 'ANSWER' <- -- the answer"}},
      {"select a, -- first\n  b -- second\nfrom t",
       {"trailing SelectSingleExpr 'A' <- -- first", "trailing Terminal 'B' <- -- second"}},
      {"select\n  -- price of one unit\n  -- in euros\n  price,\n  qty",
       {"leading SelectSingleExpr 'PRICE' <- -- price of one unit\n-- in euros"}},
      {"select\n  price /* unit price */ ,\n  qty",
       {"trailing Terminal 'PRICE' <- /* unit price */"}},
      {"select a as x, b as y -- both\n", {"trailing Terminal 'Y' <- -- both"}},
      {"select\n  x := a + 1, -- incremented\n  y := 2",
       {"trailing SelectSingleAssign 'X' <- -- incremented"}},
      {"select\n  a,\n  -- b is the second\n\n  b",
       {"leading SelectSingleExpr 'B' <- -- b is the second"}},
      {"select a\n-- nothing follows", {"leading Terminal 'SELECT' <- -- nothing follows"}},
      {"select a from t\nwhere\n  -- on its own line\n  b > 1",
       {"leading unrecognized <- -- on its own line"}},
      {"select a from t\nwhere b > 1 -- trailing in where",
       {"trailing Terminal '1' <- -- trailing in where"}},
      {"select a from t\nwhere b > 1\n  and c < 2 -- second",
       {"trailing Terminal '2' <- -- second"}},
      {"/* NON-STRICT */ select a -- kept", {"trailing Terminal 'A' <- -- kept"}},
      {"-- SQL\nselect a", {}},
      {"-- SQL is not involved here\nselect a",
       {"leading SelectSingleExpr 'A' <- -- SQL is not involved here"}},
      {"select a /* one */ /* two */\n",
       {"trailing Terminal 'A' <- /* one */", "trailing Terminal 'A' <- /* two */"}},
      {"select f(a, -- inside the call\n  b) as g",
       {"trailing SelectSingleExpr 'G' <- -- inside the call"}},
      {"select\n  -- section\n  --* header\n  a",
       {"leading SelectSingleExpr 'A' <- -- section\n--* header"}},
      {"with\n  -- a constant\n  k := 1\nselect k + 1 as m",
       {"leading SelectSingleAssign 'K' <- -- a constant"}},
      {"select a; -- after the first statement\nselect b",
       {"trailing Terminal ';' <- -- after the first statement"}},
      {"select\n  /* a block\n     over lines */\n  a",
       {"leading SelectSingleExpr 'A' <- /* a block\n     over lines */"}},
      {"select a order by a -- by a\n", {"trailing Terminal 'A' <- -- by a"}},
      // After a comma outside any list clause: the narrowest element around the comma, else
      // the comma itself.
      {"alter feature a.b set w := f(1, -- arg\n 2)", {"trailing Expression 'F(1,2)' <- -- arg"}},
      {"show all features a.b, -- after ab\n c", {"trailing Terminal ',' <- -- after ab"}},
  };
  return cases;
}

TEST(CommentPlans, Corpus) {
  for (const Golden& golden : corpus()) {
    SCOPED_TRACE(golden.query);
    const Value plan = plan_of(golden.query);
    EXPECT_EQ(summary(plan), golden.plan);
    EXPECT_EQ(plan_of(golden.query), plan);
  }
}

// Without records the parse entry reads the attachment's inputs from the runtime's tree; a
// script parsed statement by statement and added in order under its counted root gives the
// same plan as its whole tree. Given the text the tokens were lexed from, the sources read
// the terminals' texts from it when it is ASCII (and ask the tokens otherwise): the same
// plan either way.
TEST(CommentPlans, TreeSourcesGiveTheRecordsPlan) {
  std::vector<std::string> queries;
  for (const Golden& golden : corpus()) queries.push_back(golden.query);
  queries.push_back(
      "-- leading\nselect a as x, -- after x\n  b := c + 1, -- after b\n  d\n"
      "for t as u -- binding\n where a > 1 -- filter\n;\n-- second\nselect k as m /* end */");
  queries.push_back(
      "select p + q as s -- sum\nfor (p, q) := BIND_VALUES(u) -- pair\n, BIND_VALUE(2) AS (r)\n");
  // Texts beyond ASCII: columns count code points, offsets index them.
  queries.push_back("select 'caf\u00e9' as x, -- apr\u00e8s x\n  b -- \u00fc\n;\nselect c -- end");
  queries.push_back("-- \u65e5\u672c\nselect a, '\u00e9t\u00e9' as b -- n\u00e9\n");
  // An anchor whose text, put together from its terminals, is longer than a kilobyte.
  std::string sum = "alter feature a.b set w := f(COLUMN_NUMBER_0";
  for (int i = 1; i < 60; ++i) sum += " + COLUMN_NUMBER_" + std::to_string(i);
  queries.push_back(sum + ", -- arg\n 2)");
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    const std::string cleaned = clean_query(query);
    native_parser::ASTBuilder builder;
    auto kept = builder.parseKeepingTree(cleaned, "multiStatement", false, true,
                                         native_parser::Prediction::TwoStage, false);
    ASSERT_NE(kept.root, nullptr);
    const Value plan = plan_of(query);
    EXPECT_EQ(extract_comment_attachments(kept.root, kept.result.hidden_tokens), plan);
    EXPECT_EQ(extract_comment_attachments(kept.root, kept.result.hidden_tokens, cleaned), plan);
    // The root counted, then its children added one by one as a script's statements are,
    // and the end of input from its token.
    for (const bool with_text : {false, true}) {
      TreeSources sources = with_text ? TreeSources(cleaned) : TreeSources();
      sources.skip_node();
      const std::vector<antlr4::tree::ParseTree*>& children = kept.root->children;
      for (std::size_t i = 0; i + 1 < children.size(); ++i) sources.add_subtree(children[i]);
      auto* end = dynamic_cast<antlr4::tree::TerminalNode*>(children.back());
      ASSERT_NE(end, nullptr);
      sources.add_end_of_input(*end->getSymbol());
      EXPECT_EQ(sources.attachments(kept.result.hidden_tokens), plan) << with_text;
    }
  }
}

// A tree that error recovery repaired holds error nodes and tokens it made up, which have
// no place: the sources then make the whole stream and index, and still give the plan of
// the records of the same tree.
TEST(CommentPlans, RepairedTreesGiveTheRecordsPlan) {
  const std::vector<std::string> queries = {
      "select a, -- first\n  b +  from t -- tail\n",
      "-- lead\nselect (a + , b) as c -- after\n",
      "select a as -- dangling\n",
      "select f(a, -- inside\n  ) as g\nwhere -- cond\n  b >",
  };
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    const std::string cleaned = clean_query(query);
    native_parser::ASTBuilder builder;
    auto kept = builder.parseKeepingTree(cleaned, "multiStatement", false, true,
                                         native_parser::Prediction::TwoStage, true);
    ASSERT_NE(kept.root, nullptr);
    EXPECT_FALSE(kept.result.errors.empty());
    const Value plan = extract_comment_attachments(kept.result.nodes, kept.result.hidden_tokens);
    EXPECT_EQ(extract_comment_attachments(kept.root, kept.result.hidden_tokens, cleaned), plan);
    EXPECT_EQ(extract_comment_attachments(kept.root, kept.result.hidden_tokens), plan);
  }
}

TEST(CommentPlans, EntriesHaveTheirFourKeys) {
  const Value plan = plan_of("select\n  -- doc\n  a, b -- tail\n");
  for (const Value& entry : plan.as_dict().at(Value("attached_comments")).as_list()) {
    std::vector<std::string> keys;
    for (const auto& e : entry.as_dict()) keys.push_back(e.key.str());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"comment", "anchor", "possible_anchors", "attachment"}));
    EXPECT_EQ(entry.as_dict().at(Value("anchor")).as_dict().size(), 5u);
    for (const Value& possible : entry.as_dict().at(Value("possible_anchors")).as_list()) {
      EXPECT_EQ(possible.as_dict().size(), 6u);
    }
  }
}

}  // namespace
}  // namespace lumora::parser::comments
