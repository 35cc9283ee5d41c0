// A script parsed statement by statement: each statement's token stream holds its own tokens
// numbered from 0, then one end of input, and its tree is the tree of the statement's text
// parsed on its own, whether the fast parser or the generated parser builds it.
// The generated parser declares an accessor named TEST: its header comes before the
// test framework's macro of that name.
#include "OmrelParser.h"
#include "antlr4-runtime.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/native_parser/ast_builder.hpp"

namespace lumora::native_parser {
namespace {

// The statements of a script, in order: the texts that the split must give.
struct Script {
  std::vector<std::string> statements;
  const char* between;  // what stands between two statements, after the separator
  const char* after;    // what follows the last statement
};

const Script kScripts[] = {
    // Statements the fast parser builds; the last ends at the end of the text.
    {{"SELECT A + 1 AS X FROM T;", "RETURN 2;", "SELECT B"}, " ", ""},
    // The generated parser builds these (the fast parser leaves them to it), reading the
    // stream a token at a time, between statements the fast parser builds.
    {{"SELECT 1;", "SELECT NOT NOT F;", "SELECT A ORDER BY NOT DESC;", "SELECT 2;"}, "\n", "\n"},
    // Comments between and inside statements, and blanks after the last separator.
    {{"SELECT /* X */ A -- Y\n;", "SELECT CASE WHEN WHEN A THEN 1 END;"}, "\n-- Z\n", "  "},
    // Statements much longer and shorter than the one before (the lexer reads ahead by the
    // length of the statement before), the last ending with a separator.
    {{"SELECT 1;", "SELECT A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T FROM U;",
      "SELECT 2;", "SELECT 3;", "SELECT A, B, C, D, E, F, G, H, I, J, K, L, M FROM V;",
      "RETURN 4;"},
     "\n",
     ""},
};

std::string script_text(const Script& script) {
  std::string text;
  for (size_t i = 0; i < script.statements.size(); ++i) {
    if (i > 0) text += script.between;
    text += script.statements[i];
  }
  return text + script.after;
}

// A parse's tree as text, and the types of the tokens of its stream's default channel.
struct Parsed {
  std::string tree;
  std::vector<size_t> visible;
};

Parsed describe(const ASTBuilder::ParsedTree& parsed) {
  Parsed out{parsed.root->toStringTree(parsed.parser), {}};
  for (antlr4::Token* token : parsed.tokens->getTokens()) {
    if (token->getChannel() == antlr4::Token::DEFAULT_CHANNEL) {
      out.visible.push_back(token->getType());
    }
  }
  return out;
}

TEST(Statements, EachStatementsStreamAndTreeAreItsOwn) {
  for (const Script& script : kScripts) {
    const std::string text = script_text(script);
    SCOPED_TRACE(text);
    ASTBuilder builder(omrel_parser_binding());
    ASTBuilder::Statements statements = builder.parseStatements(
        text, "multiStatement", omrel::OmrelParser::SEMICOLON, Prediction::TwoStage, {}, true);
    std::vector<Parsed> split;
    builder.binding().run([&] {
      while (std::optional<ASTBuilder::ParsedTree> parsed = statements.next()) {
        ASSERT_NE(parsed->root, nullptr);
        antlr4::CommonTokenStream& tokens = *parsed->tokens;
        tokens.fill();
        // Numbered by place, one end of input last.
        for (size_t i = 0; i < tokens.size(); ++i) {
          EXPECT_EQ(tokens.get(i)->getTokenIndex(), i);
          EXPECT_EQ(tokens.get(i)->getType() == antlr4::Token::EOF, i + 1 == tokens.size());
        }
        // An end of input after a separator stands just past it, on its line.
        const antlr4::Token* end = tokens.get(tokens.size() - 1);
        EXPECT_EQ(end->getText(), "<EOF>");
        if (tokens.size() > 1 &&
            tokens.get(tokens.size() - 2)->getType() == omrel::OmrelParser::SEMICOLON) {
          const antlr4::Token* separator = tokens.get(tokens.size() - 2);
          EXPECT_EQ(end->getStartIndex(), separator->getStopIndex() + 1);
          EXPECT_EQ(end->getStopIndex(), separator->getStopIndex());
          EXPECT_EQ(end->getLine(), separator->getLine());
          EXPECT_EQ(end->getCharPositionInLine(), separator->getCharPositionInLine() + 1);
          EXPECT_EQ(end->getChannel(), antlr4::Token::DEFAULT_CHANNEL);
        }
        split.push_back(describe(*parsed));
      }
    });
    EXPECT_FALSE(statements.split_failed());
    ASSERT_EQ(split.size(), script.statements.size());
    for (size_t i = 0; i < split.size(); ++i) {
      SCOPED_TRACE(script.statements[i]);
      ASTBuilder::ParsedTree alone = builder.parseKeepingTree(
          script.statements[i], "multiStatement", false, true, Prediction::TwoStage, false);
      ASSERT_NE(alone.root, nullptr);
      alone.tokens->fill();
      const Parsed own = describe(alone);
      EXPECT_EQ(split[i].tree, own.tree);
      EXPECT_EQ(split[i].visible, own.visible);
    }
  }
}

// A caller may keep the statements' trees: each stays whole while its ParsedTree lives, also
// after the statements after it were parsed (the parser of a statement let go parses the next).
TEST(Statements, TreesKeptByTheCallerStayWhole) {
  for (const Script& script : kScripts) {
    const std::string text = script_text(script);
    SCOPED_TRACE(text);
    ASTBuilder builder(omrel_parser_binding());
    ASTBuilder::Statements statements = builder.parseStatements(
        text, "multiStatement", omrel::OmrelParser::SEMICOLON, Prediction::TwoStage, {}, true);
    std::vector<ASTBuilder::ParsedTree> kept;
    std::vector<Parsed> at_once;
    builder.binding().run([&] {
      size_t n = 0;
      while (std::optional<ASTBuilder::ParsedTree> parsed = statements.next()) {
        ASSERT_NE(parsed->root, nullptr);
        at_once.push_back(describe(*parsed));
        // Every other statement is kept, so that kept and dropped ones alternate.
        if (n++ % 2 == 0) kept.push_back(std::move(*parsed));
      }
    });
    ASSERT_EQ(at_once.size(), script.statements.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(describe(kept[i]).tree, at_once[2 * i].tree);
    }
  }
}

}  // namespace
}  // namespace lumora::native_parser
