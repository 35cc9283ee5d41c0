// The access back ends: node ids, texts and class names read alike from the runtime's trees
// and from rebuilt trees, and plain values that never take a node's id.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "OmrelLexer.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/context_utils.hpp"
#include "lumora/_engine/components/parser/parser_contexts.hpp"
#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/components/parser/utils_native.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/native_parser/grammar_guard.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

// After the generated parser, whose TEST() accessors the test macro would rewrite.
#include <gtest/gtest.h>

namespace lumora::parser {
namespace {

using pycompat::Value;

// Both trees of one cleaned text.
struct Trees {
  explicit Trees(const std::string& query)
      : text(clean_query(query)), input(text), lexer(&input), tokens(&lexer), parser(&tokens) {
    lexer.removeErrorListeners();
    parser.removeErrorListeners();
    runtime_root = parser.multiStatement();
    native_parser::ASTBuilder builder;
    rebuilt = build_tree(builder.parse(text, "multiStatement", false).nodes);
  }

  std::string text;
  antlr4::ANTLRInputStream input;
  omrel::OmrelLexer lexer;
  antlr4::CommonTokenStream tokens;
  native_parser::GuardedOmrelParser parser;
  antlr4::tree::ParseTree* runtime_root = nullptr;
  std::shared_ptr<NativeTree> rebuilt;
};

// (class name, id) of every rule node and terminal, in pre-order.
std::vector<std::pair<std::string, std::string>> runtime_ids(antlr4::tree::ParseTree* root) {
  const PythonContexts contexts;
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<antlr4::tree::ParseTree*> pending{root};
  while (!pending.empty()) {
    antlr4::tree::ParseTree* node = pending.back();
    pending.pop_back();
    auto* terminal = dynamic_cast<antlr4::tree::TerminalNode*>(node);
    const bool eof = terminal != nullptr && terminal->getSymbol()->getType() == antlr4::Token::EOF;
    if (!eof) out.emplace_back(*contexts.get_class_name(node), contexts.get_hash(node));
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
      pending.push_back(*it);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> rebuilt_ids(TreeNode* root) {
  const NativeContexts contexts;
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<const NativeParseNode*> pending{root};
  while (!pending.empty()) {
    const NativeParseNode* node = pending.back();
    pending.pop_back();
    if (node->text() != "<EOF>") {
      out.emplace_back(*contexts.get_class_name(node), contexts.get_hash(node));
    }
    if (node->kind() != NodeKind::Rule) continue;
    const auto& children = static_cast<const TreeNode*>(node)->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
  return out;
}

const char* const kQueries[] = {
    "SELECT 1 AS a",
    "select a + b * 2 as c,\n  'terminal-1-7' as d",
    "select case when x > 1 then 'a' else 'b' end as e from t where f = 2",
    "SELECT ARRAY[1, 2] AS A; SELECT ROW(1 AS X) AS B",
};

TEST(AccessBackEnds, BothTreesGiveTheSameIds) {
  for (const char* query : kQueries) {
    SCOPED_TRACE(query);
    Trees trees(query);
    ASSERT_NE(trees.rebuilt->root(), nullptr);
    EXPECT_EQ(runtime_ids(trees.runtime_root), rebuilt_ids(trees.rebuilt->root()));
  }
}

// Inside a parse's table of position hashes every id is the one computed without it, asked
// once or again, and a terminal and the bare token at its position keep their own ids.
TEST(AccessBackEnds, ThePerParseHashTableGivesTheSameIds) {
  for (const char* query : kQueries) {
    SCOPED_TRACE(query);
    Trees trees(query);
    const auto expected = runtime_ids(trees.runtime_root);
    auto terminal_ids = [&] {
      std::vector<std::pair<std::string, std::string>> out;
      for (antlr4::tree::ParseTree* leaf :
           antlr4::tree::Trees::getDescendants(trees.runtime_root)) {
        auto* terminal = dynamic_cast<antlr4::tree::TerminalNode*>(leaf);
        if (terminal != nullptr) out.emplace_back(get_hash(leaf), get_hash(terminal->getSymbol()));
      }
      return out;
    };
    const auto unscoped_terminals = terminal_ids();
    const PositionHashScope scope;
    EXPECT_EQ(runtime_ids(trees.runtime_root), expected);
    EXPECT_EQ(terminal_ids(), unscoped_terminals);
    PositionHashScope::forget();
    EXPECT_EQ(terminal_ids(), unscoped_terminals);
    EXPECT_EQ(runtime_ids(trees.runtime_root), expected);
    for (const auto& [terminal, token] : unscoped_terminals) EXPECT_NE(terminal, token);
  }
}

// get_hash of every node and of every terminal's token, in pre-order: read through the
// per-parse table when a scope is open.
std::vector<std::string> scoped_ids(antlr4::tree::ParseTree* root) {
  std::vector<std::string> out;
  std::vector<antlr4::tree::ParseTree*> pending{root};
  while (!pending.empty()) {
    antlr4::tree::ParseTree* node = pending.back();
    pending.pop_back();
    out.push_back(get_hash(node));
    if (auto* terminal = dynamic_cast<antlr4::tree::TerminalNode*>(node))
      out.push_back(get_hash(terminal->getSymbol()));
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
      pending.push_back(*it);
  }
  return out;
}

// A reference to a hash in the table stays valid while the table grows past many blocks of
// entries: it names the same str that get_hash_value hands out, and reads the id computed
// without a table.
TEST(AccessBackEnds, HashReferencesOutliveTheTablesGrowth) {
  std::string query = "SELECT ";
  for (int i = 0; i < 300; ++i) query += (i > 0 ? ", A" : "A") + std::to_string(i) + " + 1";
  Trees trees(query);
  std::vector<antlr4::tree::ParseTree*> nodes;
  std::vector<antlr4::tree::ParseTree*> pending{trees.runtime_root};
  while (!pending.empty()) {
    antlr4::tree::ParseTree* node = pending.back();
    pending.pop_back();
    nodes.push_back(node);
    for (antlr4::tree::ParseTree* child : node->children) pending.push_back(child);
  }
  ASSERT_GT(nodes.size(), 1000u);
  std::vector<std::string> unscoped;
  for (antlr4::tree::ParseTree* node : nodes) unscoped.push_back(get_hash(node));
  const PositionHashScope scope;
  std::vector<const pycompat::Value*> kept;
  for (antlr4::tree::ParseTree* node : nodes) kept.push_back(&hash_ref(node, pycompat::Value()));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    ASSERT_EQ(kept[i]->as_str(), unscoped[i]);
    EXPECT_EQ(kept[i]->heap(), get_hash_value(nodes[i]).heap());
  }
}

// The table finds hashes by token index; two texts hashed in one scope without forget()
// number their tokens alike at other positions, and each still gets its own ids.
TEST(AccessBackEnds, ThePerParseHashTableKeepsTextsOfOneScopeApart) {
  Trees first("SELECT A + 1 AS B");
  Trees second("SELECT\n  CC * 22 AS DDD,\n  E AS F");
  const auto first_ids = scoped_ids(first.runtime_root);
  const auto second_ids = scoped_ids(second.runtime_root);
  ASSERT_NE(first_ids, second_ids);
  const PositionHashScope scope;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(scoped_ids(first.runtime_root), first_ids);
    EXPECT_EQ(scoped_ids(second.runtime_root), second_ids);
  }
}

// The hashes a thread keeps from one parse to the next are the ones computed without a
// table: across scopes, after forget(), and once the kept table is full and takes no more
// (the long text has tens of thousands of positions, on many lines).
TEST(AccessBackEnds, HashesKeptAcrossParsesAreTheComputedOnes) {
  std::string long_query = "SELECT ";
  for (int i = 0; i < 2500; ++i) {
    if (i > 0) long_query += i % 10 == 0 ? ",\n  " : ", ";
    const std::string n = std::to_string(i);
    long_query.append("A").append(n).append(" + ").append(n).append(" AS B").append(n);
  }
  Trees short_text("SELECT A + 1 AS B");
  Trees long_text(long_query);
  const auto short_ids = scoped_ids(short_text.runtime_root);
  const auto long_ids = scoped_ids(long_text.runtime_root);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const PositionHashScope scope;
    EXPECT_EQ(scoped_ids(short_text.runtime_root), short_ids);
    PositionHashScope::forget();
    EXPECT_EQ(scoped_ids(long_text.runtime_root), long_ids);
    EXPECT_EQ(scoped_ids(short_text.runtime_root), short_ids);
  }
  // The kept table is full now: the positions it turned away are answered by the scope's
  // table, and every call for one node, kept or not, still names one str.
  const PositionHashScope scope;
  std::vector<antlr4::tree::ParseTree*> pending{long_text.runtime_root};
  while (!pending.empty()) {
    antlr4::tree::ParseTree* node = pending.back();
    pending.pop_back();
    ASSERT_EQ(hash_ref(node).heap(), get_hash_value(node).heap());
    for (antlr4::tree::ParseTree* child : node->children) pending.push_back(child);
  }
}

// A text that spells a position key never gets a node's id, so a literal or a name cannot
// be mistaken for the node at that position. The texts of every node of a query are
// hashed as plain values and compared with every node id of the query.
// A text read up to a limit is the whole text when the node's tokens fit in it, else none;
// quoted names and deep subtrees alike.
TEST(AccessBackEnds, TextWithinALimit) {
  for (const char* query : {"SELECT a.f(x) AS b", "select 'ab' as c, \"q\" + 12345 as d"}) {
    SCOPED_TRACE(query);
    Trees trees(query);
    std::vector<antlr4::tree::ParseTree*> pending{trees.runtime_root};
    while (!pending.empty()) {
      antlr4::tree::ParseTree* node = pending.back();
      pending.pop_back();
      for (antlr4::tree::ParseTree* child : node->children) pending.push_back(child);
      for (std::size_t limit : {0, 1, 2, 4, 6, 1000}) {
        const std::size_t raw = node_text(node).size();
        EXPECT_EQ(get_text_within(node, limit),
                  raw <= limit ? get_text(node) : std::optional<std::string>())
            << node_text(node) << " within " << limit;
      }
    }
  }
  EXPECT_EQ(get_text_within(nullptr, 4), std::nullopt);
}

TEST(AccessBackEnds, PlainValuesNeverTakeANodeId) {
  const NativeContexts contexts;
  Trees trees("select 'terminal-1-7' as a, `rule-1-0-1-30` as b, 'NONE' as x");
  std::set<std::string> node_ids;
  std::vector<std::string> texts;
  for (const auto& [cls, id] : rebuilt_ids(trees.rebuilt->root())) node_ids.insert(id);
  std::vector<const NativeParseNode*> pending{trees.rebuilt->root()};
  while (!pending.empty()) {
    const NativeParseNode* node = pending.back();
    pending.pop_back();
    texts.push_back(*contexts.get_text(node));
    if (node->kind() != NodeKind::Rule) continue;
    for (const NativeParseNode* child : static_cast<const TreeNode*>(node)->children())
      pending.push_back(child);
  }
  for (const std::string& text :
       {std::string("terminal-1-7"), std::string("rule-1-0-1-30"), std::string("NONE")}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
  }
  for (const std::string& text : texts) {
    EXPECT_FALSE(node_ids.contains(contexts.get_hash(Value(text)))) << text;
  }
  // The position keys themselves: a node, its key as a text, and none.
  EXPECT_NE(get_hash_native(Value("terminal-1-7")), node_id_of_key("terminal-1-7"));
  EXPECT_NE(get_hash_native(Value("NONE")), get_hash_native(Value()));
  EXPECT_EQ(get_hash_native(Value()),
            get_hash_native(static_cast<const NativeParseNode*>(nullptr)));
  EXPECT_EQ(get_hash_native(Value(7)), get_hash_native(Value("7")));
  EXPECT_EQ(get_hash_native(Value(true)), get_hash_native(Value("True")));
}

TEST(AccessBackEnds, IdsTextsAndNames) {
  const NativeContexts native;
  const PythonContexts runtime;
  Trees trees("select \"say \"\"hi\"\"\" as a");
  const std::string id = native.get_hash(Value("x"));
  EXPECT_EQ(id.size(), 11u);
  EXPECT_TRUE(id.starts_with("ID_"));
  EXPECT_EQ(id.substr(3).find_first_of("0ILO"), std::string::npos);
  EXPECT_EQ(id, runtime.get_hash(Value("x")));

  TerminalNode eof({"<EOF>", "Terminal"}, Token{1, 3});
  EXPECT_EQ(get_text_native(&eof), "<EOF>");
  EXPECT_EQ(get_text_native(&eof, true), "(EOF)");
  TerminalNode quoted({"a\"b", "Terminal"}, Token{1, 3});
  EXPECT_EQ(get_text_native(&quoted, true), "a&quot;b");
  EXPECT_EQ(get_text_native(&quoted), "a\"b");
  EXPECT_EQ(get_text_native(Value()), std::nullopt);
  EXPECT_EQ(get_class_name_native(Value()), std::nullopt);
  EXPECT_EQ(get_class_name_native(Value("x")), "UnknownClassName");
  EXPECT_EQ(native.get_class_name(trees.rebuilt->root()), "MultiStatement");
  EXPECT_EQ(runtime.get_class_name(trees.runtime_root), "MultiStatement");

  ErrorNode error({"x", "Error"});
  try {
    get_hash_native(&error);
    FAIL() << "an error leaf has no position";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code(), "ERROR-IN-GET-HASH");
    EXPECT_TRUE(e.message().starts_with("A problem happened in get_hash(ctx=")) << e.message();
  }
  EXPECT_THROW(native.get_hash(trees.runtime_root), pycompat::TypeError);
  EXPECT_THROW(runtime.get_hash(static_cast<const NativeParseNode*>(trees.rebuilt->root())),
               pycompat::TypeError);
}

TEST(AccessBackEnds, StillAnId) {
  const NativeContexts native;
  EXPECT_EQ(native.raise_if_feature_used_still_id("A_ID_B"), "A_ID_B");
  EXPECT_EQ(native.raise_if_feature_used_still_id("id_x"), "id_x");
  for (const char* id : {"ID_", "ID_X"}) {
    try {
      native.raise_if_feature_used_still_id(id);
      FAIL() << id;
    } catch (const shared::ApplicationException& e) {
      EXPECT_EQ(e.code(), "FEATURE-USED-STILL-AS-ID");
      EXPECT_EQ(e.message(), "Feature used still as id: " + std::string(id) + ".");
    }
  }
  try {
    raise_if_feature_used_still_id_native(Value(3));
    FAIL();
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code(), "VALUE-MUST-BE-STR");
  }
}

TEST(AccessBackEnds, FindNodesAndDumps) {
  EXPECT_TRUE(find_ast_nodes(Value::dict()).empty());
  EXPECT_TRUE(find_ast_nodes(Value::list({Value(1), Value("x"), Value(true)})).empty());
  EXPECT_THROW(find_ast_nodes(Value::dict({{Value("a"), Value::list({Value()})}})),
               shared::ApplicationException);
  EXPECT_EQ(_cc({Value("rule"), Value(1), Value(0)}), "rule-1-0");

  native_parser::ASTNode node;
  node.hash = "h";
  node.span.start_line = 2;
  const Value dump = ast_node_to_dict(node);
  std::vector<std::string> keys;
  for (const auto& entry : dump.as_dict()) keys.push_back(entry.key.str());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(dump.as_dict().at(Value("span")).as_dict().at(Value("start_line")), Value(2));
}

}  // namespace
}  // namespace lumora::parser
