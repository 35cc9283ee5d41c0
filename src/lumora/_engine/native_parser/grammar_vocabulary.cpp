/*
 * Copies the generated parser's token names once, on the first call, replaces two entries, and
 * gives every caller the same copy.
 */
#include "lumora/_engine/native_parser/grammar_vocabulary.hpp"

#include <string>
#include <vector>

#include "OmrelLexer.h"
#include "OmrelParser.h"

namespace lumora::native_parser {

const antlr4::dfa::Vocabulary& omrel_vocabulary() {
  static const antlr4::dfa::Vocabulary vocabulary = [] {
    // The generated vocabulary is reachable through a parser instance only.
    antlr4::ANTLRInputStream input;
    omrel::OmrelLexer lexer(&input);
    antlr4::CommonTokenStream tokens(&lexer);
    omrel::OmrelParser parser(&tokens);
    const antlr4::dfa::Vocabulary& generated = parser.getVocabulary();
    std::vector<std::string> literal_names;
    std::vector<std::string> symbolic_names;
    // Pushing types 0 through the maximum keeps each index equal to its token type, which the two
    // writes below rely on: a maximum of 437 gives 438 entries. The strings are copied, so they
    // outlast the local parser.
    for (std::size_t type = 0; type <= generated.getMaxTokenType(); ++type) {
      literal_names.push_back(generated.getLiteralName(type));
      symbolic_names.push_back(generated.getSymbolicName(type));
    }
    literal_names[omrel::OmrelParser::QUESTION_MARK] = "'\\u003F'";
    symbolic_names[omrel::OmrelParser::NULL_] = "NULL";
    return antlr4::dfa::Vocabulary(literal_names, symbolic_names);
  }();
  return vocabulary;
}

}  // namespace lumora::native_parser
