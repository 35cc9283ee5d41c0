#pragma once
// Turns what the ANTLR runtime reports during one parse into records: each syntax error
// into an error record, each prediction report (ambiguity, full-context attempt, context
// sensitivity) into a warning record. It only records, with one exception: given a
// budget, it ends a parse whose full-context prediction has looked at more tokens than the
// budget allows (`FullContextBudgetExceeded`), so that the caller can parse again without
// full-context prediction. Full-context prediction looks ahead as far as an ambiguity
// reaches, so over nested input its work grows with the square of the input. Each attempt
// also starts from the parser's whole rule stack, and costs as much as dozens of tokens read
// even where it reads one or two (a long operator chain makes one attempt per operator), so
// an attempt is charged for its rule stack besides the tokens it covers, and each token it
// covers is charged more the deeper the stack (full_context_attempt_charge,
// full_context_token_weight). The charge depends on the text alone, never on the runtime's
// caches, so that the same text stops at the same point every time.

#include <string>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/native_parser/records.hpp"

namespace lumora::native_parser {

struct FullContextBudgetExceeded : std::exception {
  const char* what() const noexcept override { return "full-context prediction budget exceeded"; }
};

// The syntax errors one parse records. Error recovery can meet an error at nearly every
// token of a broken text, and each record lists the tokens expected there (kilobytes), so
// past this count the listener records one closing error and ends the parse
// (`TooManySyntaxErrors`): the first error, the one a caller reports, is unchanged.
inline constexpr size_t kMaxSyntaxErrors = 100;

// The tokens one full-context attempt is charged beyond those it covers, `open` rules being
// open: a fixed part and one per rule, as the attempt starts from the whole rule stack.
inline constexpr size_t kFullContextAttemptTokens = 1024;
constexpr size_t full_context_attempt_charge(size_t open) {
  return kFullContextAttemptTokens + open;
}
// The charge of each token a report covers, `open` rules being open: every step of
// full-context prediction carries rule stacks as deep as the parser's.
constexpr size_t full_context_token_weight(size_t open) { return 1 + open / 8; }

struct TooManySyntaxErrors : std::exception {
  const char* what() const noexcept override { return "too many syntax errors"; }
};

class CustomOmrelErrorListener : public antlr4::BaseErrorListener {
 public:
  std::vector<ParseError> errors;
  std::vector<ParseError> warnings;
  // The tokens that full-context prediction may look at in all, summed over its reports
  // (with the charge of each attempt, see kFullContextAttemptTokens); 0: no limit.
  size_t full_context_budget = 0;
  size_t full_context_spent = 0;

  void syntaxError(antlr4::Recognizer* recognizer, antlr4::Token* offending_symbol, size_t line,
                   size_t char_position_in_line, const std::string& msg,
                   std::exception_ptr e) override;
  void reportAmbiguity(antlr4::Parser* recognizer, const antlr4::dfa::DFA& dfa, size_t start_index,
                       size_t stop_index, bool exact, const antlrcpp::BitSet& ambig_alts,
                       antlr4::atn::ATNConfigSet* configs) override;
  void reportAttemptingFullContext(antlr4::Parser* recognizer, const antlr4::dfa::DFA& dfa,
                                   size_t start_index, size_t stop_index,
                                   const antlrcpp::BitSet& conflicting_alts,
                                   antlr4::atn::ATNConfigSet* configs) override;
  void reportContextSensitivity(antlr4::Parser* recognizer, const antlr4::dfa::DFA& dfa,
                                size_t start_index, size_t stop_index, size_t prediction,
                                antlr4::atn::ATNConfigSet* configs) override;

 private:
  // The texts of the tokens from `start` to `stop` of the parser's token stream, every
  // channel included, joined by blanks; "<end of input>" or "<unknown>" where there are
  // none.
  static std::string getInputText(antlr4::Parser* parser, size_t start, size_t stop);
  // The name of the parser's current rule.
  static std::string ruleLabel(antlr4::Parser* parser);
  static ParseError warning(const char* code, size_t start, size_t stop);
  // Counts the tokens of one report against the budget.
  void spend(antlr4::Parser* recognizer, size_t start, size_t stop);
};

}  // namespace lumora::native_parser
