#include <gtest/gtest.h>

#include <string>

#include "OmrelLexer.h"
#include "OmrelParser.h"
#include "antlr4-runtime.h"

namespace {

// Counts the syntax errors of a parse.
struct CountingListener : antlr4::BaseErrorListener {
  int errors = 0;
  void syntaxError(antlr4::Recognizer*, antlr4::Token*, size_t, size_t, const std::string&,
                   std::exception_ptr) override {
    ++errors;
  }
};

int syntax_errors(const std::string& text) {
  antlr4::ANTLRInputStream input(text);
  omrel::OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  omrel::OmrelParser parser(&tokens);
  CountingListener listener;
  lexer.removeErrorListeners();
  parser.removeErrorListeners();
  parser.addErrorListener(&listener);
  parser.statements();
  return listener.errors;
}

}  // namespace

TEST(GeneratedGrammar, ParsesAndRejects) {
  EXPECT_EQ(syntax_errors("SELECT a, 1; select b"), 0);
  EXPECT_GT(syntax_errors("SELECT ,"), 0);
}
