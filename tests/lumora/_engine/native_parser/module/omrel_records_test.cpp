// The node records of Omrel statements against the runtime's own tree: every accessor
// entry the generated dispatcher writes is checked against what the runtime finds among
// the context's children by rule index or token type, and the two prediction modes give
// the same records.
// The generated parser declares an accessor named TEST: its header comes before the
// test framework's macro of that name.
#include "OmrelParser.h"
#include "antlr4-runtime.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "lumora/_engine/native_parser/ast_builder.hpp"

namespace lumora::native_parser {
namespace {

// Parses a list of valid and broken statements and checks the exported records in two ways. The
// first test keeps the runtime's tree, walks it in the same pre-order as the export, and pairs
// nodes and records by position. It then looks up each accessor's result among the children and
// compares it with the record's entry. The second test parses each text under both prediction
// modes and compares nodes, errors and hidden tokens field by field.
struct Statement {
  const char* rule;
  const char* text;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// Statement. It makes a failing parameter show up as rule and text.
void PrintTo(const Statement& s, std::ostream* os) { *os << s.rule << ": " << s.text; }

// Valid statements of many rule families, and invalid ones whose recovered trees hold
// error nodes, missing tokens and contexts that no alternative completed.
const Statement kStatements[] = {
    {"singleStatement", "SELECT A + 1 AS X FROM T"},
    {"singleStatement", "CREATE FEATURE F AS X * 2 FROM T"},
    {"singleStatement", "CREATE FEATURE IF NOT EXISTS A IN NS IF EMPTY AS B FROM T, U"},
    {"singleStatement", "SELECT X := A"},
    {"singleStatement", "USE A AS X, B, C AS Z"},
    {"singleStatement", "SHOW CREATE FEATURE A, B"},
    {"singleStatement", "EXPLAIN (VERBOSE, N 3, S 'X', F(A AS B, C := 1,),)"},
    {"singleStatement", "CONST A := 1, B := 2, WITH C := A SELECT C"},
    {"singleStatement", "SELECT A FROM T FOR CROSS X, NESTED Y, WHILE C"},
    {"singleStatement",
     "ALTER FEATURE F SET A = 1, B := DEFAULT, POSITION FIRST, POSITION BEFORE G, POSITION 3,"},
    {"singleStatement", "SELECT (A, B) := BIND_COLUMNS(C, D FROM CSV(a,b))"},
    {"singleStatement", "SELECT A FROM BIND_VALUES, BIND_VALUES(X), (T AS A) AS B, T AS C"},
    {"singleStatement", "SELECT EXTRACT(YEAR FROM D), CASE WHEN A THEN 'x' ELSE NULL END"},
    {"multiStatement", "-- c\nSELECT A; SELECT B /* d */;\n"},
    {"expression", "A IS NOT DISTINCT FROM B + 1"},
    {"expression", "A = 'é' X"},
    {"singleStatement", "SELECT (1 + 2"},
    {"singleStatement", "SELECT 'AB"},
    {"singleStatement", "SELECT 1 )"},
    {"singleStatement", "FOO"},
    {"multiStatement", "SELECT A;;"},
    {"multiStatement", ""},
};

class OmrelRecords : public testing::TestWithParam<Statement> {};

// The tree's nodes in the walk's pre-order (the order of the records).
std::vector<antlr4::tree::ParseTree*> preOrder(antlr4::tree::ParseTree* root) {
  std::vector<antlr4::tree::ParseTree*> order;
  // An explicit stack replaces recursion, so the depth of a tree does not burden the call stack.
  std::vector<antlr4::tree::ParseTree*> pending{root};
  while (!pending.empty()) {
    antlr4::tree::ParseTree* node = pending.back();
    pending.pop_back();
    order.push_back(node);
    // Error nodes are terminal nodes in the runtime, so this covers them too. They are recorded
    // but have nothing below them to visit.
    if (dynamic_cast<antlr4::tree::TerminalNode*>(node) != nullptr) continue;
    // The last child pushed is the first one popped. Pushing from the right makes the leftmost
    // child come out next: for children 1, 2, 3 the pushes are 3, 2, 1.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      if (*it != nullptr) pending.push_back(*it);
    }
  }
  return order;
}

TEST_P(OmrelRecords, AccessorEntriesAreWhatTheRuntimeFindsAmongTheChildren) {
  ASTBuilder builder;
  // The raw node pointers used below belong to this parse, so kept has to live until the test
  // ends.
  ASTBuilder::ParsedTree kept = builder.parseKeepingTree(GetParam().text, GetParam().rule);
  ASSERT_NE(kept.root, nullptr);
  const std::vector<ASTNode>& records = kept.result.nodes;
  const std::vector<antlr4::tree::ParseTree*> order = preOrder(kept.root);
  // Records carry no pointer to their node; position is the only link. Equal length is the
  // precondition for the pairing below.
  ASSERT_EQ(order.size(), records.size());
  std::unordered_map<const antlr4::tree::ParseTree*, std::string> hash;
  for (size_t i = 0; i < order.size(); ++i) hash[order[i]] = records[i].hash;

  antlr4::Parser& parser = *kept.parser;
  const antlr4::dfa::Vocabulary& vocabulary = parser.getVocabulary();
  std::map<std::string, size_t> token_types;
  for (size_t type = 1; type <= vocabulary.getMaxTokenType(); ++type) {
    token_types[vocabulary.getSymbolicName(type)] = type;
  }
  // NULL is a macro in C++, so the generated accessor has a trailing underscore while the
  // vocabulary keeps the plain name.
  token_types["NULL_"] = token_types.at("NULL");
  // End of input lies outside the numbered types from 1 to the maximum, so the loop above can't
  // have added it.
  token_types["EOF"] = antlr4::Token::EOF;
  const ParserBinding& binding = omrel_parser_binding();

  size_t checked = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    auto* context = dynamic_cast<antlr4::ParserRuleContext*>(order[i]);
    if (context == nullptr) continue;
    const ASTNode& record = records[i];
    SCOPED_TRACE(record.class_name);
    // Every listed accessor has its flags, found or not.
    const auto names = binding.methodNames(record.class_name);
    // Equal counts, together with the at calls below that throw on a missing name, show that the
    // flags cover exactly the listed accessors.
    ASSERT_EQ(record.method_is_vector.size(), names.size());
    for (std::string_view view : names) {
      const std::string name(view);
      SCOPED_TRACE(name);
      const bool terminal = record.method_is_terminal.at(name);
      const bool vector = record.method_is_vector.at(name);
      std::vector<antlr4::tree::ParseTree*> found;
      if (terminal) {
        ASSERT_FALSE(vector);
        // Index 0 asks for the first child token of that type. The result is null if there is
        // none, which leaves found empty.
        if (antlr4::tree::TerminalNode* node = context->getToken(token_types.at(name), 0)) {
          found.push_back(node);
        }
      } else {
        // A rule accessor has the name of its rule, so the name leads straight to the rule index.
        const size_t rule = parser.getRuleIndex(name);
        ASSERT_NE(rule, INVALID_INDEX);
        for (antlr4::tree::ParseTree* child : context->children) {
          auto* sub = dynamic_cast<antlr4::ParserRuleContext*>(child);
          // The comparison uses the rule index, not the class: labelled alternatives are different
          // classes but share the index of their rule.
          if (sub == nullptr || sub->getRuleIndex() != rule) continue;
          found.push_back(sub);
          // An accessor for a single child yields the first match, so later children of the same
          // rule must not enter the expected value.
          if (!vector) break;
        }
      }
      auto value = record.method_values.find(name);
      if (found.empty()) {
        // Nothing found means no value entry at all, not an empty list.
        EXPECT_EQ(value, record.method_values.end());
        continue;
      }
      std::string want;
      for (antlr4::tree::ParseTree* node : found) {
        // The first element opens the bracket and later ones add a comma, so two nodes give
        // ["0x3","0x5"].
        want += want.empty() ? '[' : ',';
        want += '"';
        want += hash.at(node);
        want += '"';
      }
      want += ']';
      ASSERT_NE(value, record.method_values.end());
      EXPECT_EQ(value->second, want);
      ++checked;
    }
    // The opposite direction: a value under a name that has no flags would escape the loop above.
    for (const auto& [name, value] : record.method_values) {
      EXPECT_TRUE(record.method_is_vector.contains(name)) << name;
    }
  }
  // Keeps the test from passing without a single comparison. The empty text and FOO are short
  // enough to be exempt, as their trees may hold nothing to compare.
  if (std::string_view(GetParam().text).size() > 4) {
    EXPECT_GT(checked, 0u);
  }
}

bool sameSpan(const SourceSpan& a, const SourceSpan& b) {
  return a.start_line == b.start_line && a.start_column == b.start_column &&
         a.stop_line == b.stop_line && a.stop_column == b.stop_column &&
         a.start_index == b.start_index && a.stop_index == b.stop_index;
}

TEST_P(OmrelRecords, TwoStagePredictionGivesTheSameRecords) {
  ASTBuilder builder;
  const ParseResult full = builder.parse(GetParam().text, GetParam().rule);
  // The same builder and recovery setting as the first parse; only the prediction mode differs, so
  // any difference below comes from it.
  const ParseResult fast =
      builder.parse(GetParam().text, GetParam().rule, false, true, Prediction::TwoStage);
  // Asserted first because the loop indexes both vectors with one counter.
  ASSERT_EQ(fast.nodes.size(), full.nodes.size());
  for (size_t i = 0; i < full.nodes.size(); ++i) {
    const ASTNode& a = full.nodes[i];
    const ASTNode& b = fast.nodes[i];
    SCOPED_TRACE(a.hash + " " + a.class_name);
    EXPECT_EQ(a.hash, b.hash);
    EXPECT_EQ(a.class_name, b.class_name);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.parent, b.parent);
    EXPECT_EQ(a.children_order, b.children_order);
    EXPECT_EQ(a.method_is_vector, b.method_is_vector);
    EXPECT_EQ(a.method_is_terminal, b.method_is_terminal);
    EXPECT_EQ(a.method_values, b.method_values);
    EXPECT_EQ(a.attribute_is_vector, b.attribute_is_vector);
    EXPECT_EQ(a.attribute_is_terminal, b.attribute_is_terminal);
    EXPECT_EQ(a.attribute_values, b.attribute_values);
    EXPECT_TRUE(sameSpan(a.span, b.span));
    EXPECT_EQ(a.leading_comments, b.leading_comments);
    EXPECT_EQ(a.trailing_comments, b.trailing_comments);
    EXPECT_EQ(a.rule_index, b.rule_index);
    EXPECT_EQ(a.child_count, b.child_count);
    EXPECT_EQ(a.input_stream, b.input_stream);
  }
  // Errors must agree as well, including expected tokens and rule stacks, which matters for the
  // broken statements. Warnings are not compared, so this test promises nothing about them.
  ASSERT_EQ(fast.errors.size(), full.errors.size());
  for (size_t i = 0; i < full.errors.size(); ++i) {
    const ParseError& a = full.errors[i];
    const ParseError& b = fast.errors[i];
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.message, b.message);
    EXPECT_EQ(a.line, b.line);
    EXPECT_EQ(a.column, b.column);
    EXPECT_EQ(a.start_index, b.start_index);
    EXPECT_EQ(a.stop_index, b.stop_index);
    EXPECT_EQ(a.offending_symbol, b.offending_symbol);
    EXPECT_EQ(a.expected_tokens, b.expected_tokens);
    EXPECT_EQ(a.rule_stack, b.rule_stack);
  }
  ASSERT_EQ(fast.hidden_tokens.size(), full.hidden_tokens.size());
  for (size_t i = 0; i < full.hidden_tokens.size(); ++i) {
    EXPECT_EQ(fast.hidden_tokens[i].text, full.hidden_tokens[i].text);
    EXPECT_TRUE(sameSpan(fast.hidden_tokens[i].span, full.hidden_tokens[i].span));
  }
}

// Runs both tests once for each statement: 22 entries give 44 tests. A statement added to the list
// is covered by both without further code.
INSTANTIATE_TEST_SUITE_P(Statements, OmrelRecords, testing::ValuesIn(kStatements));

}  // namespace
}  // namespace lumora::native_parser
