// The parse entry and the node export walk over the fixture grammar.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "antlr4-runtime.h"
#include "fixture.hpp"
#include "support/sanitizers.hpp"

namespace lumora::native_parser {
namespace {

using testing_support::byHash;
using testing_support::nodesOf;
using testing_support::parseFixture;

// Parses small texts with the fixture grammar and checks the result from three sides. The
// ParseEntry tests cover the call itself: start rules, recovery, tracing, reuse of a builder, bad
// input, depth and threads. The ExportWalk tests check the pre-order node records, whose hashes
// number the nodes from 0x1 and link each path and child list. The Dispatchers and ContextTables
// tests check the member entries of a record, where flags and values are separate maps, and the
// name tables of the binding behind them.
TEST(ParseEntry, RefusesRulesOutsideTheStartTable) {
  // Being a rule of the grammar is not enough: statement and twice are rules, yet neither is a
  // start rule. The match is also case-sensitive, and an empty name is refused like an unknown
  // one.
  for (const char* rule : {"statement", "SingleStatement", "", "twice"}) {
    SCOPED_TRACE(rule);
    auto result = parseFixture("SELECT a -- x", rule);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].code, "PARSE_EXCEPTION");
    EXPECT_EQ(result.errors[0].message,
              std::string("Exception during parsing: Unknown parsing rule: ") + rule);
    EXPECT_TRUE(result.nodes.empty());
    EXPECT_TRUE(result.warnings.empty());
    // The hidden tokens still cover the whole input.
    ASSERT_EQ(result.hidden_tokens.size(), 3u);
    EXPECT_EQ(result.hidden_tokens[2].text, "-- x");
  }
}

TEST(ParseEntry, RecoveryExportsTheRecoveredTreeAndBailingExportsNothing) {
  // The b is one token too many. With recovery on, that costs one error record and the tree is
  // still exported.
  auto recovered = parseFixture("SELECT a b");
  ASSERT_EQ(recovered.errors.size(), 1u);
  EXPECT_EQ(recovered.errors[0].code, "SYNTAX_ERROR");
  EXPECT_FALSE(recovered.nodes.empty());

  // The last argument turns recovery off, so the same input now stops at b and no partial tree
  // comes out.
  auto bailed = parseFixture("SELECT a b", "singleStatement", false, false);
  ASSERT_FALSE(bailed.errors.empty());
  const ParseError& first = bailed.errors[0];
  EXPECT_EQ(first.code, "PARSE_EXCEPTION");
  EXPECT_EQ(first.message,
            "Exception during parsing: parsing stopped at the first syntax error "
            "(line 1, column 9, at 'b')");
  // The position of the syntax error stands only in the message text. The record's own fields keep
  // their defaults, so a caller can't read the place from them.
  EXPECT_EQ(first.line, 0);
  EXPECT_EQ(first.column, 0);
  EXPECT_EQ(first.start_index, -1);
  EXPECT_EQ(first.stop_index, -1);
  EXPECT_TRUE(bailed.nodes.empty());
  // Both spaces are reported although the parse failed: hidden tokens do not depend on a finished
  // tree.
  EXPECT_EQ(bailed.hidden_tokens.size(), 2u);
}

TEST(ParseEntry, TraceHoldsRuleEventsAndTheTimingBlock) {
  EXPECT_EQ(parseFixture("SELECT 1").trace_output, "");
  const std::string trace = parseFixture("SELECT 1", "singleStatement", true).trace_output;
  // rfind with position 0 can match only at the start, so this is a prefix test: nothing may come
  // before the first rule event.
  EXPECT_EQ(trace.rfind("enter   singleStatement, LT(1)=SELECT\n", 0), 0u) << trace;
  const size_t block = trace.find("Timing breakdown (microseconds):\n");
  ASSERT_NE(block, std::string::npos);
  std::vector<std::string> lines;
  // Cuts the rest of the trace into lines, from the timing headline to the end. A last line
  // without a line break fails the test instead of being dropped, and the step past each break
  // keeps the loop moving.
  for (size_t at = block; at < trace.size();) {
    const size_t end = trace.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "every line ends in a line break";
    lines.push_back(trace.substr(at, end - at));
    at = end + 1;
  }
  const char* labels[] = {"Timing breakdown (microseconds):",
                          "Initialization: ",
                          "Lexer setup and tokenization: ",
                          "Parser setup: ",
                          "Parsing: ",
                          "AST Processing: ",
                          "Hidden tokens extraction: ",
                          "Comment attachment: ",
                          "Total time: "};
  // One headline and eight measurements. The exact count also shows that nothing follows the
  // total, and it guards the indexing below.
  ASSERT_EQ(lines.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(lines[i].rfind(labels[i], 0), 0u) << lines[i];
    if (i > 0) {
      // The times vary from run to run, so only the presence of a digit is checked. The headline
      // at index 0 has none and is left out.
      EXPECT_NE(lines[i].find_first_of("0123456789"), std::string::npos);
    }
  }
  // A failed parse with trace on still ends in the timing block, after nothing else.
  const std::string failed = parseFixture("SELECT 1", "nope", true).trace_output;
  EXPECT_EQ(failed.rfind("Timing breakdown (microseconds):\n", 0), 0u);
}

TEST(ParseEntry, ABuilderKeepsNothingOfAnEarlierCall) {
  ASTBuilder builder(fixture_parser_binding());
  // The first call leaves errors behind on purpose. The second must show none of them, and its
  // numbering must start again at 0x1.
  auto first = builder.parse("SELECT a b c");
  auto second = builder.parse("SELECT x");
  EXPECT_FALSE(first.errors.empty());
  EXPECT_TRUE(second.errors.empty());
  EXPECT_EQ(second.nodes.front().value, "SELECTx<EOF>");
  EXPECT_EQ(second.nodes.front().hash, "0x1");
  // The path stack is working state of the walk. Each node pushed must have been popped again, or
  // the next call would start with a wrong path.
  EXPECT_TRUE(builder.pathStack().empty());
}

TEST(ParseEntry, KeepingTheTreeGivesTheSameRecordsAndALiveTree) {
  ASTBuilder builder(fixture_parser_binding());
  auto kept = builder.parseKeepingTree("SELECT x -- note");
  // This parse runs on the same builder before the kept tree is read, so the checks below also
  // show that the tree outlives a later call.
  auto plain = builder.parse("SELECT x -- note");
  ASSERT_NE(kept.root, nullptr);
  EXPECT_EQ(kept.root->getText(), "SELECTx<EOF>");
  EXPECT_EQ(kept.result.nodes.size(), plain.nodes.size());
  EXPECT_EQ(kept.result.nodes.front().value, plain.nodes.front().value);
  EXPECT_EQ(kept.result.hidden_tokens.size(), plain.hidden_tokens.size());
  ASSERT_NE(kept.tokens, nullptr);
  EXPECT_GT(kept.tokens->size(), 2u);
  // A failed parse keeps no tree but still reports its errors.
  auto failed = builder.parseKeepingTree("SELECT a b c", "singleStatement", false, false);
  EXPECT_EQ(failed.root, nullptr);
  EXPECT_FALSE(failed.result.errors.empty());
}

TEST(ParseEntry, ExpressionLeavesTrailingTokensUnread) {
  // The rule is complete after a + 1 and does not ask for the end of input, so the b that follows
  // is no error. The hidden tokens still run to the end of the text, past the point where the
  // parser stopped.
  auto result = parseFixture("a + 1 b -- end", "expression");
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.nodes.front().class_name, "Expression");
  EXPECT_EQ(result.nodes.front().value, "a+1");
  ASSERT_FALSE(result.hidden_tokens.empty());
  EXPECT_EQ(result.hidden_tokens.back().text, "-- end");
}

TEST(ParseEntry, InvalidUtf8IsAnErrorRecord) {
  // SELECT takes bytes 0 to 5, the space 6, the quote 7 and the a 8, so the bad byte is number 9,
  // counted from zero.
  auto result = parseFixture(std::string("SELECT 'a\xff'"));
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].code, "PARSE_EXCEPTION");
  EXPECT_EQ(result.errors[0].message,
            "Exception during parsing: The input is not valid UTF-8 (byte 9)");
  EXPECT_TRUE(result.nodes.empty());
}

TEST(ParseEntry, DeepNestingEndsInAnErrorNotACrash) {
  // The fixture grammar has no bracket guard: only the stack guard ends this input, and
  // under ThreadSanitizer the runtime's prediction through it takes more memory than a test
  // machine has.
  if (lumora::testing_support::kDeepInputDivisor > 1)
    GTEST_SKIP() << "beyond ThreadSanitizer's memory";
  const auto nested = [](size_t depth) {
    return "SELECT " + std::string(depth, '(') + "1" + std::string(depth, ')');
  };
  // A moderate depth must still parse, so the guard can't satisfy this test by refusing nesting as
  // such.
  auto fine = parseFixture(nested(200));
  EXPECT_TRUE(fine.errors.empty());
  auto deep = parseFixture(nested(200000 / lumora::testing_support::kDeepInputDivisor));
  ASSERT_FALSE(deep.errors.empty());
  EXPECT_EQ(deep.errors[0].code, "PARSE_EXCEPTION");
  EXPECT_NE(deep.errors[0].message.find("nested too deeply"), std::string::npos);
  // The failed parse exports no records at all, not the part that was built before the guard
  // stepped in.
  EXPECT_TRUE(deep.nodes.empty());
}

TEST(ParseEntry, ThreadsParseAtOnce) {
  const std::string text = "SELECT a + 1, f(x, 2 * y) FROM t, u LIMIT 3; SELECT 'z' -- c";
  // The reference result comes from a single-threaded parse, made before the threads start.
  const auto expected = parseFixture(text, "multiStatement");
  // The outer vector gets its full size here and is not resized later. Each thread holds a
  // reference to its own element, which a reallocation would leave dangling.
  std::vector<std::vector<std::string>> seen(4);
  std::vector<std::thread> threads;
  for (auto& values : seen) {
    threads.emplace_back([&text, &values] {
      // Each thread has its own builder, since a builder carries state during a parse. What the
      // threads share is the binding and whatever the runtime caches behind it.
      ASTBuilder builder(fixture_parser_binding());
      for (int i = 0; i < 200; ++i) {
        auto result = builder.parse(text, "multiStatement");
        // Each round replaces the one before, so the comparison after the join sees the records of
        // the last of the 200 rounds.
        values.clear();
        for (const ASTNode& node : result.nodes) values.push_back(node.hash + node.value.str());
      }
    });
  }
  // The threads write into seen through references, so all of them must be joined before it is
  // read or goes out of scope.
  for (auto& thread : threads) thread.join();
  std::vector<std::string> want;
  for (const ASTNode& node : expected.nodes) want.push_back(node.hash + node.value.str());
  for (const auto& values : seen) EXPECT_EQ(values, want);
}

// Every record of a small statement, field by field.
TEST(ExportWalk, RecordsOfAStatement) {
  // The é is one code point but two bytes in UTF-8. Counted in code points the text has twelve
  // characters, indexes 0 to 11, and the rows below use that count.
  auto result = parseFixture("SELECT 'é'+1");
  struct Row {
    const char* class_name;
    const char* value;
    // The six numbers are start line, start column, stop line, stop column, start index and stop
    // index. For a rule the stop column is where its last token begins; for a terminal it is the
    // column after its text. So the rule around 'é' stops at column 7, while the token itself
    // stops at 10.
    SourceSpan span;
    // For terminals this is the token type, not a rule number, so the 9 of SELECT and the 9 of
    // ArithmeticBinary are unrelated. End of input has type -1.
    int32_t rule_index;
    int32_t child_count;
    // Empty for the root and also for terminals, whose place in the tree shows only in their path
    // and in the child list of the rule above.
    const char* parent;
    const char* input_stream;
  };
  const Row rows[] = {
      {"SingleStatement", "SELECT'é'+1<EOF>", {1, 0, 1, 12, 0, 11}, 1, 2, "", "SELECT 'é'+1"},
      {"Select", "SELECT'é'+1", {1, 0, 1, 11, 0, 11}, 2, 2, "0x1", "SELECT 'é'+1"},
      {"Terminal", "SELECT", {1, 0, 1, 6, 0, 5}, 9, 0, "", ""},
      {"SelectItem", "'é'+1", {1, 7, 1, 11, 7, 11}, 3, 1, "0x2", "'é'+1"},
      {"Expression", "'é'+1", {1, 7, 1, 11, 7, 11}, 8, 1, "0x4", "'é'+1"},
      {"ArithmeticBinary", "'é'+1", {1, 7, 1, 11, 7, 11}, 9, 3, "0x5", "'é'+1"},
      {"ValueExpressionDefault", "'é'", {1, 7, 1, 7, 7, 9}, 9, 1, "0x6", "'é'"},
      {"StringLiteral", "'é'", {1, 7, 1, 7, 7, 9}, 10, 1, "0x7", "'é'"},
      // Columns count code points: the three-character token ends three columns on.
      {"Terminal", "'é'", {1, 7, 1, 10, 7, 9}, 20, 0, "", ""},
      {"Terminal", "+", {1, 10, 1, 11, 10, 10}, 5, 0, "", ""},
      {"ValueExpressionDefault", "1", {1, 11, 1, 11, 11, 11}, 9, 1, "0x6", "1"},
      {"NumericLiteral", "1", {1, 11, 1, 11, 11, 11}, 10, 1, "0xb", "1"},
      {"Terminal", "1", {1, 11, 1, 12, 11, 11}, 21, 0, "", ""},
      {"Terminal", "<EOF>", {1, 12, 1, 17, 12, 11}, -1, 0, "", ""},
  };
  // An assertion, not an expectation: with fewer records than rows the loop would index past the
  // end.
  ASSERT_EQ(result.nodes.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const ASTNode& node = result.nodes[i];
    const Row& row = rows[i];
    SCOPED_TRACE(i);
    // Hashes are the pre-order position in hexadecimal, counted from one. The eleventh record is
    // 0xb, which the NumericLiteral row names as its parent.
    EXPECT_EQ(node.hash, "0x" + (std::stringstream() << std::hex << i + 1).str());
    EXPECT_EQ(node.class_name, row.class_name);
    EXPECT_EQ(node.value, row.value);
    EXPECT_EQ(node.span.start_line, row.span.start_line);
    EXPECT_EQ(node.span.start_column, row.span.start_column);
    EXPECT_EQ(node.span.stop_line, row.span.stop_line);
    EXPECT_EQ(node.span.stop_column, row.span.stop_column);
    EXPECT_EQ(node.span.start_index, row.span.start_index);
    EXPECT_EQ(node.span.stop_index, row.span.stop_index);
    EXPECT_EQ(node.rule_index, row.rule_index);
    EXPECT_EQ(node.child_count, row.child_count);
    EXPECT_EQ(node.parent, row.parent);
    EXPECT_EQ(node.input_stream, row.input_stream);
  }
}

TEST(ExportWalk, PathsParentsAndChildrenAgree) {
  auto result = parseFixture("SELECT a + 1, f(x, 2) FROM t; SELECT b b", "multiStatement");
  ASSERT_FALSE(result.nodes.empty());
  EXPECT_EQ(result.nodes[0].path, std::vector<std::string>{result.nodes[0].hash});
  EXPECT_EQ(result.nodes[0].parent, "");
  for (size_t i = 1; i < result.nodes.size(); ++i) {
    const ASTNode& node = result.nodes[i];
    ASSERT_GE(node.path.size(), 2u);
    EXPECT_EQ(node.path.back(), node.hash);
    // A path runs from the root to the node itself, so the entry before the last is the parent.
    const std::string& parent_hash = node.path[node.path.size() - 2];
    const ASTNode* parent = byHash(result, parent_hash);
    ASSERT_NE(parent, nullptr);
    // Both pointers point into the same vector, so comparing them compares positions in the export
    // order.
    EXPECT_LT(parent, &node) << "a parent comes before its children";
    EXPECT_NE(std::find(parent->children_order.begin(), parent->children_order.end(), node.hash),
              parent->children_order.end());
    const bool is_rule = node.class_name != "Terminal" && node.class_name != "Error";
    // The parent field is filled for rule records only. For a terminal or error record, take the
    // parent from the path.
    EXPECT_EQ(node.parent, is_rule ? parent_hash : "");
    if (!is_rule) {
      EXPECT_TRUE(node.children_order.empty());
      EXPECT_EQ(node.child_count, 0);
    }
  }
}

TEST(ExportWalk, ValueDropsHiddenTextThatInputStreamKeeps) {
  auto result = parseFixture("SELECT a /* c */ +\n 1");
  const ASTNode* binary = nodesOf(result, "ArithmeticBinary").at(0);
  // The value joins the texts of the tokens in the tree. The input stream is the slice of source
  // from first to last token, so the comment, spaces and line break remain.
  EXPECT_EQ(binary->value, "a+1");
  EXPECT_EQ(binary->input_stream, "a /* c */ +\n 1");
}

TEST(ExportWalk, RecoveryLeavesBareRuleContextsAndConjuredTokens) {
  // The operand is missing: the bare rule context has no alternative, no entries, and a
  // stop token before its start token.
  auto missing = parseFixture("SELECT a +");
  // The class name must match exactly. Labelled alternatives such as ArithmeticBinary have names
  // of their own, so this finds only the context that no alternative claimed.
  const auto bare = nodesOf(missing, "ValueExpression");
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_TRUE(bare[0]->method_is_vector.empty());
  EXPECT_TRUE(bare[0]->attribute_values.empty());
  EXPECT_GT(bare[0]->span.start_index, bare[0]->span.stop_index);
  EXPECT_EQ(bare[0]->input_stream, "");

  // A missing closing parenthesis is conjured by recovery: it has no place in the input.
  auto conjured = parseFixture("SELECT (1");
  const auto errors = nodesOf(conjured, "Error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->value, "<missing ')'>");
  EXPECT_EQ(errors[0]->span.start_index, -1);
  EXPECT_EQ(errors[0]->span.stop_index, -1);
}

TEST(Dispatchers, MembersByKind) {
  auto result = parseFixture("SELECT a * 2, f(x, y, z) FROM t, u, v");
  const ASTNode* binary = nodesOf(result, "ArithmeticBinary").at(0);
  EXPECT_EQ(binary->attribute_is_vector,
            (std::map<std::string, bool>{{"left", false}, {"operator_", false}, {"right", false}}));
  EXPECT_EQ(binary->attribute_is_terminal,
            (std::map<std::string, bool>{{"left", false}, {"operator_", true}, {"right", false}}));
  // A value is a bracketed list of quoted hashes, even for a single node. Dropping two characters
  // at each end leaves the hash: ["0x9"] has seven characters, and substr(2, 3) gives 0x9.
  const std::string op = binary->attribute_values.at("operator_");
  EXPECT_EQ(byHash(result, op.substr(2, op.size() - 4))->value, "*");
  EXPECT_EQ(binary->attribute_values.at("left"), "[\"" + binary->children_order[0] + "\"]");

  // A list label: the list in order, and its temporary naming the last element.
  const ASTNode* select = nodesOf(result, "Select").at(0);
  // The records come in pre-order, so the three relations appear here in source order, t, u and v,
  // which is also the order the list must have.
  const auto relations = nodesOf(result, "Relation");
  ASSERT_EQ(relations.size(), 3u);
  EXPECT_EQ(select->attribute_values.at("from"), "[\"" + relations[0]->hash + "\",\"" +
                                                     relations[1]->hash + "\",\"" +
                                                     relations[2]->hash + "\"]");
  EXPECT_TRUE(select->attribute_is_vector.at("from"));
  EXPECT_EQ(select->attribute_values.at("relationContext"), "[\"" + relations[2]->hash + "\"]");
  EXPECT_FALSE(select->attribute_is_vector.at("relationContext"));

  // An unset member leaves no entry at all.
  const auto items = nodesOf(result, "SelectItem");
  EXPECT_EQ(items[0]->attribute_values.count("alias"), 0u);
  EXPECT_EQ(items[0]->attribute_is_vector.count("alias"), 0u);
}

TEST(Dispatchers, TokenSetListsKeepTheirTemporaryOnly) {
  auto result = parseFixture("CREATE OR_REPLACE TEMPORARY FEATURE f AS 1");
  const ASTNode* create = nodesOf(result, "CreateFeature").at(0);
  // The per-token members are never set; the token list is not exported; the temporary
  // names the terminal of the last token of the list.
  EXPECT_EQ(create->attribute_values.count("or_replaceToken"), 0u);
  EXPECT_EQ(create->attribute_values.count("temporaryToken"), 0u);
  EXPECT_EQ(create->attribute_values.count("kinds"), 0u);
  // Again a list of one hash, so the same cut of two characters at each end yields the key for the
  // lookup.
  const std::string tset = create->attribute_values.at("_tset93");
  EXPECT_EQ(byHash(result, tset.substr(2, tset.size() - 4))->value, "TEMPORARY");
  EXPECT_TRUE(create->attribute_is_terminal.at("_tset93"));
}

TEST(Dispatchers, AccessorsWriteFlagsAlsoWhenTheyYieldNothing) {
  auto result = parseFixture("SELECT a LIMIT 5");
  const ASTNode* select = nodesOf(result, "Select").at(0);
  // Maps are compared whole, so an accessor too many fails as well as one missing. FROM and
  // relation are listed although this statement has no FROM.
  EXPECT_EQ(select->method_is_vector, (std::map<std::string, bool>{{"FROM", false},
                                                                   {"SELECT", false},
                                                                   {"limitClause", false},
                                                                   {"relation", true},
                                                                   {"selectItem", true}}));
  EXPECT_EQ(select->method_is_terminal, (std::map<std::string, bool>{{"FROM", true},
                                                                     {"SELECT", true},
                                                                     {"limitClause", false},
                                                                     {"relation", false},
                                                                     {"selectItem", false}}));
  // Only what the accessors returned has a value: no FROM, an empty relation list.
  std::vector<std::string> keys;
  for (const auto& [key, value] : select->method_values) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"SELECT", "limitClause", "selectItem"}));
  // A token that its rule mentions twice has no accessor entry.
  const ASTNode* limit = nodesOf(result, "LimitClause").at(0);
  EXPECT_EQ(limit->method_is_vector.count("INTEGER_VALUE"), 0u);
  // OFFSET is the other case: its accessor exists, so its flag is written, but the input has no
  // such token and no value follows. A missing flag therefore means no accessor, a missing value
  // means nothing found.
  EXPECT_EQ(limit->method_is_terminal.at("OFFSET"), true);
  EXPECT_EQ(limit->method_values.count("OFFSET"), 0u);
}

TEST(Dispatchers, ByNameWritesOnlyForPairsOfTheClass) {
  ASTBuilder builder(fixture_parser_binding());
  ASTNode node;
  // With a null context no class matches, so neither call may write. The flags are the stricter
  // check for methods, since a matching accessor writes them even when it finds nothing.
  builder.dispatchAttribute(nullptr, "left", node);
  builder.dispatchMethod(nullptr, "EOF", node);
  EXPECT_TRUE(node.method_is_vector.empty());
  EXPECT_TRUE(node.attribute_values.empty());
}

TEST(ContextTables, FollowTheGeneratedClasses) {
  const ParserBinding& binding = fixture_parser_binding();
  EXPECT_EQ(binding.classes().size(), 23u);
  // Copies the views into strings so that a whole list can be compared. The order of the names
  // counts too, not just the set.
  const auto names = [](std::span<const std::string_view> list) {
    return std::vector<std::string>(list.begin(), list.end());
  };
  EXPECT_EQ(
      names(binding.attributeNames("CreateFeature")),
      (std::vector<std::string>{"or_replaceToken", "temporaryToken", "_tset93", "name", "body"}));
  EXPECT_EQ(names(binding.attributeNames("Call")),
            (std::vector<std::string>{"name", "expressionContext", "args"}));
  EXPECT_EQ(names(binding.methodNames("MultiStatement")),
            (std::vector<std::string>{"statement", "EOF"}));
  EXPECT_EQ(names(binding.methodNames("Call")),
            (std::vector<std::string>{"LEFT_PAREN", "RIGHT_PAREN", "identifier", "expression"}));
  EXPECT_EQ(names(binding.methodNames("Property_")),
            (std::vector<std::string>{"EQ", "identifier", "expression"}));
  // Rules whose alternatives are all labelled, and classes without members, have no entry;
  // lookup is exact.
  for (const char* label :
       {"Statement", "ValueExpression", "PrimaryExpression", "property_", "Property", "call"}) {
    // An unknown label gives an empty list, not a failure, so a misspelt class name looks the same
    // as a class without members.
    EXPECT_TRUE(binding.methodNames(label).empty()) << label;
  }
  EXPECT_TRUE(binding.attributeNames("Relation").empty());
  // A class named "...ContextContext" loses one "Context".
  EXPECT_NE(binding.classOf("ParenthesizedExpressionContext"), nullptr);
}

}  // namespace
}  // namespace lumora::native_parser
