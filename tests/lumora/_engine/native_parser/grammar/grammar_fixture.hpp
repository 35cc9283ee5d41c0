#pragma once
// Parses text with the generated Omrel lexer and parser for the grammar tests, and renders
// token streams and parse trees as short strings that tables of cases can compare.

// The generated headers come first: gtest's TEST macro would clash with the accessor of
// the TEST token.
#include "OmrelLexer.h"
#include "OmrelParser.h"
#include "antlr4-runtime.h"

#include <cxxabi.h>
#include <gtest/gtest.h>

#include "lumora/_engine/native_parser/grammar_guard.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace grammar_test {

using omrel::OmrelLexer;
using omrel::OmrelParser;

// Collects syntax errors as "line:column message".
struct ErrorCollector : antlr4::BaseErrorListener {
  std::vector<std::string> messages;
  void syntaxError(antlr4::Recognizer*, antlr4::Token*, size_t line, size_t column,
                   const std::string& message, std::exception_ptr) override {
    messages.push_back(std::to_string(line) + ":" + std::to_string(column) + " " + message);
  }
};

// Remembers the outer alternative that each context was entered with, which the tree
// itself does not keep.
class RecordingParser : public OmrelParser {
 public:
  using OmrelParser::OmrelParser;
  void enterOuterAlt(antlr4::ParserRuleContext* context, size_t alternative) override {
    alternatives[context] = alternative;
    OmrelParser::enterOuterAlt(context, alternative);
  }
  void reset() override {
    OmrelParser::reset();
    alternatives.clear();
  }
  std::unordered_map<const antlr4::ParserRuleContext*, size_t> alternatives;
};

enum class Entry { Multi, Single, Expression };

// The context class name without the parser's scope and "Context" ("Select").
inline std::string class_name(const antlr4::tree::ParseTree* node) {
  int status = 0;
  char* full = abi::__cxa_demangle(typeid(*node).name(), nullptr, nullptr, &status);
  std::string name = status == 0 ? full : typeid(*node).name();
  std::free(full);
  if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  if (name.size() > 7 && name.ends_with("Context")) name.resize(name.size() - 7);
  return name;
}

// Tokens of the lexer as "TYPE:text" (hidden tokens marked with ~), EOF left out.
inline std::vector<std::string> lex(const std::string& text) {
  antlr4::ANTLRInputStream input(text);
  OmrelLexer lexer(&input);
  ErrorCollector errors;
  lexer.removeErrorListeners();
  lexer.addErrorListener(&errors);
  const antlr4::dfa::Vocabulary& vocabulary = lexer.getVocabulary();
  std::vector<std::string> out;
  for (auto token = lexer.nextToken(); token->getType() != antlr4::Token::EOF;
       token = lexer.nextToken()) {
    std::string item = token->getChannel() == antlr4::Token::HIDDEN_CHANNEL ? "~" : "";
    item += vocabulary.getSymbolicName(token->getType()) + ":" + token->getText();
    out.push_back(item);
  }
  EXPECT_TRUE(errors.messages.empty()) << errors.messages.front();
  return out;
}

// One parse of `text` from an entry rule, with full LL prediction and default error
// recovery, or in the engine's two stages (SLL first; for the rules that end with EOF).
struct Parse {
  explicit Parse(const std::string& text, Entry entry = Entry::Single, bool two_stage = false)
      : input(text), lexer(&input), tokens(&lexer), parser(&tokens) {
    lexer.removeErrorListeners();
    lexer.addErrorListener(&lexer_errors);
    parser.removeErrorListeners();
    parser.addErrorListener(&errors);
    using lumora::native_parser::parse_two_stage;
    switch (entry) {
      case Entry::Multi:
        tree = two_stage ? parse_two_stage(parser, &OmrelParser::multiStatement)
                         : parser.multiStatement();
        break;
      case Entry::Single:
        tree = two_stage ? parse_two_stage(parser, &OmrelParser::singleStatement)
                         : parser.singleStatement();
        break;
      case Entry::Expression:
        EXPECT_FALSE(two_stage);
        tree = parser.expression();
        break;
    }
    EXPECT_TRUE(lexer_errors.messages.empty());
  }

  bool ok() const { return errors.messages.empty(); }

  // First context of the class named `name` in pre-order, or null.
  antlr4::ParserRuleContext* find(const std::string& name,
                                  antlr4::tree::ParseTree* from = nullptr) const {
    if (from == nullptr) from = tree;
    if (auto* context = dynamic_cast<antlr4::ParserRuleContext*>(from)) {
      if (class_name(context) == name) return context;
      for (auto* child : context->children) {
        if (auto* found = find(name, child)) return found;
      }
    }
    return nullptr;
  }

  template <class T>
  T* find() const {
    return find_in<T>(tree);
  }

  template <class T>
  static T* find_in(antlr4::tree::ParseTree* node) {
    if (auto* typed = dynamic_cast<T*>(node)) return typed;
    for (auto* child : node->children) {
      if (auto* found = find_in<T>(child)) return found;
    }
    return nullptr;
  }

  // The tree as Class(child child ...), terminals as their text. In the compact form a
  // context of a pass-through class with one child shows only that child, so that operator
  // structure stays readable. Contexts of rules whose alternatives have no labels of their
  // own show the alternative they took as Class:n.
  std::string shape(antlr4::tree::ParseTree* node = nullptr, bool compact = true) const {
    if (node == nullptr) node = tree;
    if (auto* error = dynamic_cast<antlr4::tree::ErrorNode*>(node)) return "!" + error->getText();
    auto* context = dynamic_cast<antlr4::ParserRuleContext*>(node);
    if (context == nullptr) return node->getText();
    if (compact && context->children.size() == 1 &&
        pass_through().count(class_name(context)) != 0) {
      return shape(context->children.front(), compact);
    }
    return shape_of(context, compact);
  }

  // The shape of `context` that shows `context` itself, even when it is a pass-through.
  std::string shape_of(antlr4::ParserRuleContext* context, bool compact = true) const {
    std::string out = class_name(context);
    if (shows_alternative(context, out)) {
      auto found = parser.alternatives.find(context);
      if (found != parser.alternatives.end()) out += ":" + std::to_string(found->second);
    }
    out += "(";
    for (size_t i = 0; i < context->children.size(); ++i) {
      if (i > 0) out += " ";
      out += shape(context->children[i], compact);
    }
    return out + ")";
  }

  static const std::set<std::string>& pass_through() {
    static const std::set<std::string> names = {"Expression",
                                                "Predicated",
                                                "ValueExpressionDefault",
                                                "ChainablePrimaryExpr",
                                                "ColumnReference",
                                                "FeatureIdentifierDefault",
                                                "FieldIdentifierDefault",
                                                "NamespaceIdentifierDefault",
                                                "IdentifierDefault",
                                                "QualifiedNameNoLog",
                                                "UnquotedIdentifier",
                                                "KeywordIdentifier",
                                                "ReservedKeywordIdentifier",
                                                "SafeIdentifierKeywords",
                                                "ReservedIdentifierKeywords",
                                                "NumericLiteral",
                                                "IntegerLiteral",
                                                "DecimalLiteral",
                                                "DoubleLiteral",
                                                "StringLiteral",
                                                "BasicStringLiteral",
                                                "UnquotedFunctionIdentifier",
                                                "KeywordFunctionIdentifier",
                                                "ReservedKeywordFunctionIdentifier",
                                                "SafeFunctionKeywords",
                                                "ReservedFunctionKeywords",
                                                "SelectQuery",
                                                "QueryNoWith",
                                                "QueryTermDefault",
                                                "QueryPrimaryDefault",
                                                "RelationDefault",
                                                "AliasedRelation",
                                                "TableName",
                                                "NonDefaultPropertyValue",
                                                "ExpressionConst",
                                                "FeatureExpressionDefault"};
    return names;
  }

  static bool shows_alternative(antlr4::ParserRuleContext* context, const std::string& name) {
    static const std::set<size_t> rules = {OmrelParser::RuleMetadataOption,
                                           OmrelParser::RuleMetadataOptionValue,
                                           OmrelParser::RuleIf_options,
                                           OmrelParser::RuleSqlOrQueryBlock,
                                           OmrelParser::RuleNameFirstOp,
                                           OmrelParser::RuleProperty_,
                                           OmrelParser::RuleOffsetLimit,
                                           OmrelParser::RuleWindowFrame,
                                           OmrelParser::RuleFeatureIdentifierOrTupleOf,
                                           OmrelParser::RuleWindowFunctions,
                                           OmrelParser::RuleComparisonOperator,
                                           OmrelParser::RuleStandaloneType,
                                           OmrelParser::RuleRowField,
                                           OmrelParser::RuleQualifiedNameNoLog};
    return rules.count(context->getRuleIndex()) != 0 || name == "ExternalFunction" ||
           name == "UnboundedFrame";
  }

  antlr4::ANTLRInputStream input;
  OmrelLexer lexer;
  antlr4::CommonTokenStream tokens;
  RecordingParser parser;
  ErrorCollector lexer_errors;
  ErrorCollector errors;
  antlr4::ParserRuleContext* tree = nullptr;
};

// Lines of a test data file of this folder, without comments and blank lines.
inline std::vector<std::string> data_lines(const std::string& file) {
  std::ifstream in(std::string(GRAMMAR_TEST_DATA_DIR) + "/" + file);
  EXPECT_TRUE(in.good()) << "cannot read " << file;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

// Every field of one token on one line, for comparing two lexers' token streams.
inline std::string token_fields(const antlr4::Token& token) {
  return std::to_string(token.getType()) + "/" + std::to_string(token.getChannel()) + " " +
         std::to_string(token.getLine()) + ":" + std::to_string(token.getCharPositionInLine()) +
         " [" + std::to_string(token.getStartIndex()) + "," + std::to_string(token.getStopIndex()) +
         "] #" + std::to_string(token.getTokenIndex()) + " " + token.getText();
}

}  // namespace grammar_test
