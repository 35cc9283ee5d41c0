// The Omrel grammar's context tables against its generated classes.
// The generated parser declares an accessor named TEST: its header comes before the
// test framework's macro of that name.
#include "OmrelLexer.h"
#include "OmrelParser.h"
#include "antlr4-runtime.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>
#include "lumora/_engine/native_parser/ast_builder.hpp"

namespace lumora::native_parser {
namespace {

// Copies the views into owned strings, so that a row compares with a vector of literals, order
// included, and a mismatch prints both sides.
std::vector<std::string> names(std::span<const std::string_view> list) {
  return std::vector<std::string>(list.begin(), list.end());
}

// Checks the table from both ends: each rule of the grammar has a class under its label, and each
// class is found again from its type and from its label. The parser gets empty input because only
// its rule names are read; nothing is parsed.
TEST(OmrelTables, CoverEveryRuleClassWithItsOwnLabel) {
  const ParserBinding& binding = omrel_parser_binding();
  antlr4::ANTLRInputStream input("");
  omrel::OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  omrel::OmrelParser parser(&tokens);
  // One class per rule, labelled with the rule's name raised; the labelled alternatives
  // make up the rest.
  std::set<std::string> labels;
  for (const ContextClass& c : binding.classes()) labels.insert(std::string(c.label));
  // A set drops repeats, so equal sizes mean that no two classes share a label.
  EXPECT_EQ(labels.size(), binding.classes().size());
  for (const std::string& rule : parser.getRuleNames()) {
    std::string label = rule;
    // Only the first letter is raised: "multiStatement" becomes "MultiStatement". The inner cast
    // keeps a negative char away from toupper, where it would be undefined behaviour.
    label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    EXPECT_TRUE(labels.contains(label)) << rule;
  }
  // The label of each class is what the walk derives from the object's type.
  ASTBuilder builder;
  for (const ContextClass& c : binding.classes()) {
    // Compares addresses: both lookups must give this very row, not one that merely looks like it.
    EXPECT_EQ(binding.classOf(*c.type), &c);
    EXPECT_EQ(binding.classOf(c.label), &c);
  }
  for (const char* rule : {"singleStatement", "multiStatement", "expression"}) {
    EXPECT_NE(binding.startRule(rule), nullptr) << rule;
  }
}

// Pins the totals, so a table that gains or loses a row or a name fails here. The three kinds add
// up to the method names: 238 + 91 + 1397 = 1726.
TEST(OmrelTables, HaveTheGrammarsSizes) {
  const ParserBinding& binding = omrel_parser_binding();
  size_t attribute_labels = 0, attribute_names = 0, method_labels = 0, method_names = 0;
  // Indexed by the enum's integer value, so the values of AccessorKind must stay within 0 to 2.
  size_t kinds[3] = {0, 0, 0};
  for (const ContextClass& c : binding.classes()) {
    attribute_labels += !c.attribute_names.empty();
    attribute_names += c.attribute_names.size();
    method_labels += !c.method_names.empty();
    method_names += c.method_names.size();
    for (AccessorKind kind : c.method_kinds) ++kinds[static_cast<int>(kind)];
  }
  EXPECT_EQ(binding.classes().size(), 267u);
  EXPECT_EQ(attribute_labels, 114u);
  EXPECT_EQ(attribute_names, 300u);
  EXPECT_EQ(method_labels, 235u);
  EXPECT_EQ(method_names, 1726u);
  EXPECT_EQ(kinds[static_cast<int>(AccessorKind::Rule)], 238u);
  EXPECT_EQ(kinds[static_cast<int>(AccessorKind::RuleList)], 91u);
  EXPECT_EQ(kinds[static_cast<int>(AccessorKind::Token)], 1397u);
}

TEST(OmrelTables, TellingRows) {
  const ParserBinding& b = omrel_parser_binding();
  using V = std::vector<std::string>;
  EXPECT_EQ(names(b.methodNames("MultiStatement")), (V{"statement", "EOF"}));
  EXPECT_EQ(names(b.methodNames("If_options")), (V{"if_exists_token", "if_possible_token"}));
  EXPECT_EQ(names(b.methodNames("ComparisonChained")),
            (V{"comparisonOperator", "valueExpression"}));
  EXPECT_EQ(names(b.methodNames("BitwiseShiftRight")), (V{"valueExpression"}));
  EXPECT_EQ(names(b.methodNames("ExtractRange")), (V{"number"}));
  EXPECT_EQ(names(b.attributeNames("UseNamespaceAsAlias")),
            (V{"namespaceIdentifierContext", "namespace_used", "identifierContext", "alias"}));
  const V create = names(b.attributeNames("CreateMultiFeaturesStatement"));
  // Stops the test before the indexing below could read past a shorter list.
  ASSERT_EQ(create.size(), 4u);
  EXPECT_EQ(create[0], "or_replaceToken");
  EXPECT_EQ(create[1], "temporaryToken");
  // rfind from position 0 can match only at the start, so this is a prefix test; the rest of the
  // name is left open.
  EXPECT_EQ(create[2].rfind("_tset", 0), 0u);
  EXPECT_EQ(create[3], "namespace_in");
  EXPECT_EQ(names(b.attributeNames("AggregateFunction")),
            (V{"function", "expressionContext", "expr", "sortItemContext", "orderby", "where",
               "groupby"}));
  // These labels must give empty lists rather than an error. Lookup heeds case: "if_options" has
  // nothing, while "If_options" above has two methods.
  for (const char* label : {"Statement", "Query", "BooleanExpression", "PrimaryExpression",
                            "Identifier", "Number", "property_", "if_options"}) {
    EXPECT_TRUE(b.methodNames(label).empty()) << label;
    EXPECT_TRUE(b.attributeNames(label).empty()) << label;
  }
  const V offset = names(b.methodNames("OffsetLimit"));
  EXPECT_EQ(offset, (V{"LIMIT", "OFFSET", "ROW", "ROWS", "COMMA"}));
}

}  // namespace
}  // namespace lumora::native_parser
