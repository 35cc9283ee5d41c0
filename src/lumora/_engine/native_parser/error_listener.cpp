/*
 * Receives the ANTLR runtime's callbacks during a parse and turns each into a ParseError, syntax
 * errors going to `errors` and prediction reports to `warnings`. The prediction callbacks share
 * one path: charge the running total, build a record with its span, then add the current rule's
 * name and the input text to the message. That total carries over from one report to the next, but
 * only a full-context attempt compares it with the budget. Two callbacks can end the parse by
 * throwing, and the records gathered until then stay in the listener.
 */
#include "lumora/_engine/native_parser/error_listener.hpp"

#include <string>

namespace lumora::native_parser {

namespace {

// The runtime's positions are unsigned, with all ones for a missing index; records hold
// them as signed 32-bit values, so a missing index reads as -1.
int32_t narrow(size_t value) { return static_cast<int32_t>(value); }

// Flattens the runtime's set of token intervals, both ends inclusive, into one comma-separated
// list of display names.
std::string expected_tokens(antlr4::Parser& parser) {
  const antlr4::misc::IntervalSet expected = parser.getExpectedTokens();
  const antlr4::dfa::Vocabulary& vocabulary = parser.getVocabulary();
  std::string text;
  for (const antlr4::misc::Interval& interval : expected.getIntervals()) {
    // The bounds are signed, so the counter is too: end of file stands in the set as -1 and
    // becomes the runtime's all-ones token type again in the cast.
    for (ssize_t type = interval.a; type <= interval.b; ++type) {
      if (!text.empty()) text += ", ";
      text += vocabulary.getDisplayName(static_cast<size_t>(type));
    }
  }
  return text;
}

// The runtime lists the innermost rule first; walking it backwards puts the outermost first, so
// {query, statement} reads "statement > query".
std::string rule_stack(antlr4::Parser& parser) {
  const std::vector<std::string> stack = parser.getRuleInvocationStack();
  std::string text;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (!text.empty()) text += " > ";
    text += *it;
  }
  return text;
}

}  // namespace

void CustomOmrelErrorListener::syntaxError(antlr4::Recognizer* recognizer,
                                           antlr4::Token* offending_symbol, size_t line,
                                           size_t char_position_in_line, const std::string& msg,
                                           std::exception_ptr) {
  ParseError error;
  error.code = "SYNTAX_ERROR";
  error.line = narrow(line);
  error.column = narrow(char_position_in_line);
  error.message = msg;
  // The runtime passes no token for a lexer error; the symbol and both indexes then keep the
  // record's defaults.
  if (offending_symbol != nullptr) {
    error.offending_symbol = offending_symbol->getText();
    error.start_index = narrow(offending_symbol->getStartIndex());
    error.stop_index = narrow(offending_symbol->getStopIndex());
  }
  // Tested before the record is added: with 100 errors held, the 101st call replaces its message
  // with the closing one, so `errors` ends with 101 entries at most. The record must be pushed
  // before the throw, and it carries no expected tokens or rule stack.
  if (errors.size() >= kMaxSyntaxErrors) {
    error.message = "more than " + std::to_string(kMaxSyntaxErrors) +
                    " syntax errors; the rest of the text is not parsed";
    errors.push_back(std::move(error));
    throw TooManySyntaxErrors();
  }
  // Only a parser has expected tokens and a rule stack; for a lexer the cast gives null and both
  // stay unset.
  if (auto* parser = dynamic_cast<antlr4::Parser*>(recognizer)) {
    // Either detail may fail inside the runtime; the record is kept without it.
    try {
      error.expected_tokens = expected_tokens(*parser);
    } catch (...) {
      error.expected_tokens.clear();
    }
    try {
      error.rule_stack = rule_stack(*parser);
    } catch (...) {
      error.rule_stack.clear();
    }
  }
  errors.push_back(std::move(error));
}

namespace {

// The rules open in the parser, which full-context prediction starts from.
size_t open_rules(antlr4::Parser* recognizer) {
  size_t open = 0;
  for (const antlr4::tree::ParseTree* rule = recognizer != nullptr ? recognizer->getContext()
                                                                   : nullptr;
       rule != nullptr; rule = rule->parent) {
    ++open;
  }
  return open;
}

}  // namespace

// Adds a report's tokens, weighted by stack depth, without testing the budget. Tokens 5 to 7 under
// 16 open rules cost 3 * (1 + 16 / 8) = 9. A stop before the start counts as one token, which also
// keeps the unsigned subtraction from wrapping.
void CustomOmrelErrorListener::spend(antlr4::Parser* recognizer, size_t start, size_t stop) {
  const size_t tokens = stop >= start ? stop - start + 1 : 1;
  full_context_spent += tokens * full_context_token_weight(open_rules(recognizer));
}

// Fills in the code and span only; each caller must set `rule_stack` before it builds the message,
// which reads it.
ParseError CustomOmrelErrorListener::warning(const char* code, size_t start, size_t stop) {
  ParseError record;
  record.code = code;
  record.start_index = narrow(start);
  record.stop_index = narrow(stop);
  return record;
}

void CustomOmrelErrorListener::reportAmbiguity(antlr4::Parser* recognizer, const antlr4::dfa::DFA&,
                                               size_t start_index, size_t stop_index, bool,
                                               const antlrcpp::BitSet&,
                                               antlr4::atn::ATNConfigSet*) {
  spend(recognizer, start_index, stop_index);
  ParseError record = warning("AMBIGUITY", start_index, stop_index);
  const std::string input = getInputText(recognizer, start_index, stop_index);
  record.rule_stack = ruleLabel(recognizer);
  record.message =
      "Grammar ambiguity detected for rule '" + record.rule_stack + "' with input '" + input + "'";
  warnings.push_back(std::move(record));
}

void CustomOmrelErrorListener::reportAttemptingFullContext(antlr4::Parser* recognizer,
                                                           const antlr4::dfa::DFA&,
                                                           size_t start_index, size_t stop_index,
                                                           const antlrcpp::BitSet&,
                                                           antlr4::atn::ATNConfigSet*) {
  // Checked as a full-context prediction is about to start: the work it would add is what
  // the budget refuses. The attempt's own charge counts at once, so that a single attempt
  // from a deep rule stack cannot pass the budget; its tokens count after it.
  full_context_spent += full_context_attempt_charge(open_rules(recognizer));
  // The total may equal the budget but not pass it. With a budget of 2000 and 10 open rules, a
  // first attempt adds 1034 and passes, and three tokens add 6; a second attempt brings 2074 and
  // throws, leaving no warning of its own.
  if (full_context_budget != 0 && full_context_spent > full_context_budget) {
    throw FullContextBudgetExceeded();
  }
  spend(recognizer, start_index, stop_index);
  ParseError record = warning("FULL_CONTEXT", start_index, stop_index);
  const std::string input = getInputText(recognizer, start_index, stop_index);
  record.rule_stack = ruleLabel(recognizer);
  record.message =
      "Full context attempt for rule '" + record.rule_stack + "' with input '" + input + "'";
  warnings.push_back(std::move(record));
}

void CustomOmrelErrorListener::reportContextSensitivity(antlr4::Parser* recognizer,
                                                        const antlr4::dfa::DFA&, size_t start_index,
                                                        size_t stop_index, size_t prediction,
                                                        antlr4::atn::ATNConfigSet*) {
  // Only the tokens are charged here, since the attempt's fixed charge was added when the attempt
  // was reported.
  spend(recognizer, start_index, stop_index);
  ParseError record = warning("CONTEXT_SENSITIVITY", start_index, stop_index);
  const std::string input = getInputText(recognizer, start_index, stop_index);
  record.rule_stack = ruleLabel(recognizer);
  record.message = "Context sensitivity detected in rule '" + record.rule_stack + "' with input '" +
                   input + "', prediction: " + std::to_string(prediction);
  warnings.push_back(std::move(record));
}

std::string CustomOmrelErrorListener::getInputText(antlr4::Parser* parser, size_t start,
                                                   size_t stop) {
  antlr4::TokenStream* tokens = parser != nullptr ? parser->getTokenStream() : nullptr;
  if (tokens == nullptr) return "<unknown>";
  const size_t size = tokens->size();
  // This test comes first, so a start beyond the tokens the stream holds reads as end of input
  // whatever the stop is.
  if (start >= size) return "<end of input>";
  if (stop < start) return "<unknown>";
  std::string text;
  // The stop may lie past the tokens held, so the size bounds the loop as well.
  for (size_t i = start; i <= stop && i < size; ++i) {
    antlr4::Token* token = tokens->get(i);
    if (token == nullptr) continue;
    if (!text.empty()) text += ' ';
    text += token->getText();
  }
  return text.empty() ? "<unknown>" : text;
}

std::string CustomOmrelErrorListener::ruleLabel(antlr4::Parser* parser) {
  if (parser == nullptr) return "<unknown>";
  antlr4::ParserRuleContext* context = parser->getContext();
  if (context == nullptr) return "<unknown>";
  const size_t index = context->getRuleIndex();
  const std::vector<std::string>& names = parser->getRuleNames();
  // A context that belongs to no grammar rule reports an all-ones index, so the index is checked
  // before it is used and otherwise printed as a number.
  if (index < names.size()) return names[index];
  return "<rule:" + std::to_string(index) + ">";
}

}  // namespace lumora::native_parser
