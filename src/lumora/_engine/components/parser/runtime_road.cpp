/*
 * Turns request text into listener actions by running the ANTLR lexer, the parser and a tree walk
 * in turn. The outer call refuses unsuitable text, cleans the rest, takes a process-wide lock,
 * captures standard output and hands the work to a large-stack thread. There the inner function
 * gathers the errors of lexer, parser and nesting guard in one listener, and walks the tree only
 * while that list is empty. Actions travel back as a list value and become typed actions at the
 * end.
 */
#include "lumora/_engine/components/parser/runtime_road.hpp"

#include "lumora/_engine/components/parser/parse_entry.hpp"

#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>

#include "OmrelLexer.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelErrorListener.hpp"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/debugger.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/native_parser/grammar_guard.hpp"
#include "lumora/_engine/native_parser/grammar_lexer.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/tracing.hpp"
#include "tree/IterativeParseTreeWalker.h"

namespace lumora::parser::runtime_road {

using pycompat::Value;

namespace {

// The standard output goes to a buffer while the guard lives and comes back afterwards,
// also when the parse fails.
class StdoutCapture {
 public:
  // The initialiser swaps the stream buffers and keeps the old one in a single step. It needs
  // buffer_ to be constructed already, which holds because buffer_ is declared before previous_.
  StdoutCapture() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~StdoutCapture() { std::cout.rdbuf(previous_); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

std::mutex& road_mutex() {
  static std::mutex mutex;
  return mutex;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Value entries_to_value(const std::vector<ErrorListenerEntry>& entries) {
  Value list = Value::list();
  for (const ErrorListenerEntry& entry : entries) list.as_list().append(entry.to_dict());
  return list;
}

struct RoadOutput {
  Value actions;
  std::string logs;
};

RoadOutput parse_on_this_thread(const std::string& cleaned, bool debug_mode) {
  const shared::Logger& logger = shared::get_logger();
  auto start = std::chrono::steady_clock::now();

  // Input, lexer, token stream and parser each refer to the one before, so they are declared in
  // this order and destroyed in reverse.
  antlr4::ANTLRInputStream input(cleaned);
  native_parser::GuardedOmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  native_parser::GuardedOmrelParser parser(&tokens);
  if (debug_mode) {
    tokens.fill();
    for (antlr4::Token* token : tokens.getTokens()) {
      logger.debug("Token " + std::to_string(static_cast<std::int64_t>(token->getType())) + ": " +
                   token->getText());
    }
    parser.setTrace(true);
  } else {
    parser.setTrace(false);
    // ANTLR recognisers start with a listener that prints to standard error. Outside debug mode it
    // is removed, which leaves the collecting listener added below as the only one.
    lexer.removeErrorListeners();
    parser.removeErrorListeners();
  }
  CustomOmrelErrorListener errors;
  lexer.addErrorListener(&errors);
  parser.addErrorListener(&errors);

  // The parser owns the tree nodes, so this pointer is valid only while the parser lives and must
  // not be deleted.
  antlr4::tree::ParseTree* tree = nullptr;
  try {
    tree = parser.multiStatement();
  } catch (const native_parser::NestingTooDeepError& e) {
    // The guard ends the parse where the runtime would run out of stack.
    antlr4::Token* at = e.token();
    errors.errors.push_back(
        {"SYNTAX-ERROR-IN-PARSING", e.what(), at ? static_cast<std::int64_t>(at->getLine()) : 0,
         at ? static_cast<std::int64_t>(at->getCharPositionInLine()) : 0,
         Value::dict({{Value("offendingSymbol"), at ? Value(at->toString()) : Value()}})});
  }
  logger.info("PY - Time to get the nodes and build the tree: " +
              pycompat::repr_float(seconds_since(start)));

  start = std::chrono::steady_clock::now();
  std::unique_ptr<LumoraDebuggerSink> sink =
      get_antlr_debugger(debug_mode ? std::optional<std::string_view>("VAR") : std::nullopt);
  GlobalListenerState state;
  std::vector<std::string> trace;
  if (errors.get_errors().empty() && tree != nullptr) {
    CustomOmrelListener listener(state, *sink, &trace, debug_mode);
    // The iterative walker keeps its own stack of nodes, so a deep tree does not use up the call
    // stack.
    antlr4::tree::IterativeParseTreeWalker walker;
    walker.walk(&listener, tree);
  }
  logger.info("PY - Time to walk the tree: " + pycompat::repr_float(seconds_since(start)));

  if (!errors.get_errors().empty()) {
    const Value listed = entries_to_value(errors.get_errors());
    logger.debug("Error while parsing omRel",
                 {{"extra", Value::dict({{Value("errors"), listed}}).repr()}});
    throw shared::ApplicationException("ERROR-WHILE-PARSING-OMREL",
                                       "Error while parsing omRel errors=" + listed.repr());
  }
  return {state.get_actions(), sink->get_logs()};
}

}  // namespace

std::pair<std::vector<AntlrAction>, std::string> parse_query(std::string_view query,
                                                             bool debug_mode) {
  shared::Span span("parse_query_py");
  refuse_oversized_request(query);
  refuse_names_changed_by_folding(query);
  const std::string cleaned = clean_query(query);

  // Taken before the capture and released after it: the inner block ends first, so std::cout is
  // restored while the lock is still held.
  std::lock_guard<std::mutex> lock(road_mutex());
  RoadOutput output;
  std::string captured;
  {
    StdoutCapture capture;
    // Fetched on the calling thread and installed again by the scope inside the lambda, so the
    // parse on the other thread works in the caller's request context.
    shared::RequestContext& context = shared::current_context();
    try {
      native_parser::parse_with_large_stack([&] {
        shared::RequestContextScope scope(context);
        output = parse_on_this_thread(cleaned, debug_mode);
      });
    } catch (const std::exception& e) {
      shared::get_logger().debug(
          "Exception while parsing omRel",
          {{"extra", "{'exception': " + pycompat::repr_str(e.what()) + "}"}});
      throw;
    }
    captured = capture.text();
  }
  // Logged after the inner block, when std::cout has its own buffer back. Inside it, a log line
  // written to standard output would land in the capture.
  if (debug_mode && !captured.empty()) {
    shared::get_logger().info("Antlr trace captured when debug_mode=True",
                              {{"extra", Value::dict({{Value("trace"), Value(captured)}}).repr()}});
  }

  std::vector<AntlrAction> actions;
  for (const Value& action : output.actions.as_list())
    actions.push_back(AntlrAction::from_dict(action));
  return {std::move(actions), std::move(output.logs)};
}

}  // namespace lumora::parser::runtime_road
