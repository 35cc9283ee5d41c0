/*
 * Turns the callbacks that ANTLR makes during lexing and parsing into entries of one form. Syntax
 * errors are appended to one list and the three prediction reports to another, each in the order
 * it arrives. Two local helpers give the prediction reports their set of alternatives and their
 * index range. Nothing here throws on a report, so the caller has to look at the lists once the
 * parse is over.
 */
#include "lumora/_engine/components/parser/antlr/CustomOmrelErrorListener.hpp"

namespace lumora::parser {

using pycompat::Value;

namespace {

// The position of a set bit is itself the alternative's number: bits 1 and 3 set give the set of 1
// and 3, and no set bit gives an empty set.
Value alternatives(const antlrcpp::BitSet& alts) {
  Value set = Value::set();
  for (std::size_t i = 0; i < alts.size(); ++i) {
    if (alts.test(i)) set.as_set().add(Value(static_cast<std::int64_t>(i)));
  }
  return set;
}

// Both ends belong to the range, so 4 and 9 give "4-9" and a range of one token gives "7-7".
std::string span_text(std::size_t start, std::size_t stop) {
  return std::to_string(start) + "-" + std::to_string(stop);
}

}  // namespace

// The location is always nested under the names "line" and "column", also for a prediction report,
// where the two numbers are token indexes. A reader has to tell them apart by the code.
Value ErrorListenerEntry::to_dict() const {
  return Value::dict({{Value("code"), Value(code)},
                      {Value("message"), Value(message)},
                      {Value("location"), Value::dict({{Value("line"), Value(line)},
                                                       {Value("column"), Value(column)}})},
                      {Value("extensions"), extensions}});
}

void CustomOmrelErrorListener::syntaxError(antlr4::Recognizer*, antlr4::Token* offendingSymbol,
                                           std::size_t line, std::size_t charPositionInLine,
                                           const std::string& msg, std::exception_ptr) {
  // ANTLR's lexer reports its errors without a token, so null is an ordinary case here. The
  // token's printed form is stored rather than its pointer, so the entry does not depend on the
  // token's lifetime.
  const Value symbol = offendingSymbol == nullptr ? Value() : Value(offendingSymbol->toString());
  // The braces fill the entry by field order. Line and column have the same type, so swapping them
  // would still compile. ANTLR counts lines from one and columns from zero.
  errors.push_back({"SYNTAX-ERROR-IN-PARSING", msg, static_cast<std::int64_t>(line),
                    static_cast<std::int64_t>(charPositionInLine),
                    Value::dict({{Value("offendingSymbol"), symbol}})});
}

void CustomOmrelErrorListener::reportAmbiguity(antlr4::Parser*, const antlr4::dfa::DFA&,
                                               std::size_t startIndex, std::size_t stopIndex, bool,
                                               const antlrcpp::BitSet& ambigAlts,
                                               antlr4::atn::ATNConfigSet*) {
  // One set serves both the message and the extensions, so the two cannot disagree.
  const Value alts = alternatives(ambigAlts);
  warnings.push_back({"AMBIGUITY-DETECTED",
                      "reportAmbiguity at " + span_text(startIndex, stopIndex) + ": " + alts.str(),
                      static_cast<std::int64_t>(startIndex), static_cast<std::int64_t>(stopIndex),
                      Value::dict({{Value("ambigAlts"), alts}})});
}

// ANTLR calls this when its faster prediction meets a conflict and it starts again with the full
// context. An ambiguity or context sensitivity report may follow for the same decision, so one
// place in the input can leave two warnings.
void CustomOmrelErrorListener::reportAttemptingFullContext(antlr4::Parser*, const antlr4::dfa::DFA&,
                                                           std::size_t startIndex,
                                                           std::size_t stopIndex,
                                                           const antlrcpp::BitSet& conflictingAlts,
                                                           antlr4::atn::ATNConfigSet*) {
  const Value alts = alternatives(conflictingAlts);
  warnings.push_back(
      {"FULL-CONTEXT-ATTEMPT",
       "reportAttemptingFullContext at " + span_text(startIndex, stopIndex) + ": " + alts.str(),
       static_cast<std::int64_t>(startIndex), static_cast<std::int64_t>(stopIndex),
       Value::dict({{Value("conflictingAlts"), alts}})});
}

// Here the full context settled on a single alternative, so the extension holds one integer where
// the other two reports hold a set.
void CustomOmrelErrorListener::reportContextSensitivity(antlr4::Parser*, const antlr4::dfa::DFA&,
                                                        std::size_t startIndex,
                                                        std::size_t stopIndex,
                                                        std::size_t prediction,
                                                        antlr4::atn::ATNConfigSet*) {
  warnings.push_back(
      {"CONTEXT-SENSITIVITY",
       "reportContextSensitivity at " + span_text(startIndex, stopIndex) + ": " +
           std::to_string(prediction),
       static_cast<std::int64_t>(startIndex), static_cast<std::int64_t>(stopIndex),
       Value::dict({{Value("prediction"), Value(static_cast<std::int64_t>(prediction))}})});
}

}  // namespace lumora::parser
