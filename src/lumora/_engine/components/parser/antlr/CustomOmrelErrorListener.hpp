#pragma once
// The error listener of the runtime parse road (runtime_road.hpp): installed on the generated
// lexer and parser, it never stops a parse. Each syntax error goes to the error list, each
// prediction diagnostic of the parser (ambiguity, full-context attempt, context
// sensitivity) to the warning list; the road fails the parse afterwards when the error list
// is not empty. The lists only grow: one listener serves one parse.

#include <cstdint>
#include <string>
#include <vector>

#include "antlr4-runtime.h"
#include "pycompat/value.hpp"

namespace lumora::parser {

// One report. For a syntax error the location is its line and column; for a diagnostic the
// "line" holds the start index and the "column" the stop index in the token stream.
struct ErrorListenerEntry {
  std::string code;
  std::string message;
  std::int64_t line = 0;
  std::int64_t column = 0;
  // One entry naming the report's argument: "offendingSymbol" (the token's printed form, or
  // none), "ambigAlts" or "conflictingAlts" (a set of alternative numbers) or "prediction".
  pycompat::Value extensions;

  // {"code", "message", "location": {"line", "column"}, "extensions"}.
  pycompat::Value to_dict() const;
};

class CustomOmrelErrorListener final : public antlr4::ANTLRErrorListener {
 public:
  void syntaxError(antlr4::Recognizer* recognizer, antlr4::Token* offendingSymbol, std::size_t line,
                   std::size_t charPositionInLine, const std::string& msg,
                   std::exception_ptr e) override;
  void reportAmbiguity(antlr4::Parser* recognizer, const antlr4::dfa::DFA& dfa,
                       std::size_t startIndex, std::size_t stopIndex, bool exact,
                       const antlrcpp::BitSet& ambigAlts,
                       antlr4::atn::ATNConfigSet* configs) override;
  void reportAttemptingFullContext(antlr4::Parser* recognizer, const antlr4::dfa::DFA& dfa,
                                   std::size_t startIndex, std::size_t stopIndex,
                                   const antlrcpp::BitSet& conflictingAlts,
                                   antlr4::atn::ATNConfigSet* configs) override;
  void reportContextSensitivity(antlr4::Parser* recognizer, const antlr4::dfa::DFA& dfa,
                                std::size_t startIndex, std::size_t stopIndex,
                                std::size_t prediction,
                                antlr4::atn::ATNConfigSet* configs) override;

  // The lists themselves.
  const std::vector<ErrorListenerEntry>& get_errors() const { return errors; }
  const std::vector<ErrorListenerEntry>& get_warnings() const { return warnings; }

  std::vector<ErrorListenerEntry> warnings;
  std::vector<ErrorListenerEntry> errors;
};

}  // namespace lumora::parser
