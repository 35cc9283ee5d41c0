// The runtime road's error listener and the trace sinks.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "OmrelLexer.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelErrorListener.hpp"
#include "lumora/_engine/components/parser/debugger.hpp"
#include "lumora/_engine/native_parser/grammar_guard.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

// After the generated parser, whose TEST() accessors the test macro would rewrite.
#include <gtest/gtest.h>

namespace lumora::parser {
namespace {

using pycompat::Value;

// Parses the text with the listener installed on the lexer and the parser.
CustomOmrelErrorListener listen(const std::string& text, bool diagnostics = false) {
  // Declared before the lexer and the parser, which keep its address, so it outlives both.
  CustomOmrelErrorListener listener;
  // Each stage keeps a pointer to the one before it: characters, lexer, tokens, parser. This order
  // of declaration keeps each source alive while it is read.
  antlr4::ANTLRInputStream input(text);
  omrel::OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  native_parser::GuardedOmrelParser parser(&tokens);
  // ANTLR installs a console listener by default. Removing it first leaves the recording listener
  // as the only one and keeps the test output quiet.
  lexer.removeErrorListeners();
  parser.removeErrorListeners();
  lexer.addErrorListener(&listener);
  parser.addErrorListener(&listener);
  if (diagnostics) {
    parser.getInterpreter<antlr4::atn::ParserATNSimulator>()->setPredictionMode(
        antlr4::atn::PredictionMode::LL_EXACT_AMBIG_DETECTION);
  }
  // The tree is dropped, since the tests look only at what the listener recorded on the way.
  parser.multiStatement();
  return listener;
}

TEST(ErrorListener, RecordsSyntaxErrorsInOrder) {
  const CustomOmrelErrorListener listener = listen("SELECT 1 + ; SELECT (2");
  // The parser recovers after the first mistake and goes on, so the unclosed bracket of the second
  // statement is recorded as well.
  ASSERT_EQ(listener.get_errors().size(), 2u);
  const ErrorListenerEntry& first = listener.get_errors()[0];
  EXPECT_EQ(first.code, "SYNTAX-ERROR-IN-PARSING");
  EXPECT_EQ(first.line, 1);
  // Lines count from 1 and columns from 0. In SELECT 1 + ; the digit is at 7, the plus at 9 and
  // the semicolon, where an operand was expected, at 11.
  EXPECT_EQ(first.column, 11);
  EXPECT_EQ(first.to_dict().as_dict().at(Value("location")).repr(), "{'line': 1, 'column': 11}");
  // The entry holds a description of the token, of which the quoted text is one part, so it is
  // searched and not compared whole.
  EXPECT_TRUE(first.extensions.as_dict().at(Value("offendingSymbol")).as_str().find("';'") !=
              std::string_view::npos);
  EXPECT_TRUE(listen("SELECT 1 AS A").get_errors().empty());
}

// The reports are called by hand with made-up arguments, so the test does not depend on the
// grammar having an ambiguity.
TEST(ErrorListener, DiagnosticsAreWarnings) {
  antlr4::ANTLRInputStream input("");
  omrel::OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  omrel::OmrelParser parser(&tokens);
  // The callbacks take a DFA, so one is built for decision 0. None of the expected messages refers
  // to it.
  const antlr4::dfa::DFA dfa(parser.getATN().getDecisionState(0), 0);
  CustomOmrelErrorListener listener;
  antlrcpp::BitSet alternatives;
  // These two bits are the alternatives that the message prints as {1, 2}.
  alternatives.set(1);
  alternatives.set(2);
  // ANTLR passes start and stop token indexes here, not a text position. The listener stores them
  // in the line and column fields, which is why 4 and 9 are expected there.
  listener.reportAmbiguity(&parser, dfa, 4, 9, true, alternatives, nullptr);
  listener.reportContextSensitivity(&parser, dfa, 3, 5, 2, nullptr);
  ASSERT_EQ(listener.get_warnings().size(), 2u);
  // Diagnostics go to a list of their own, so a caller that looks only at errors does not see
  // them.
  EXPECT_TRUE(listener.get_errors().empty());
  const ErrorListenerEntry& ambiguity = listener.get_warnings()[0];
  EXPECT_EQ(ambiguity.code, "AMBIGUITY-DETECTED");
  EXPECT_EQ(ambiguity.message, "reportAmbiguity at 4-9: {1, 2}");
  EXPECT_EQ(ambiguity.line, 4);
  EXPECT_EQ(ambiguity.column, 9);
  EXPECT_EQ(listener.get_warnings()[1].message, "reportContextSensitivity at 3-5: 2");
  EXPECT_EQ(listener.get_warnings()[1].extensions.repr(), "{'prediction': 2}");
}

TEST(TraceSinks, Factory) {
  // The VAR sink gathers its text in memory. Reading does not empty it, hence the same read twice,
  // and a second request to the factory gives a new, empty sink.
  auto var = get_antlr_debugger("VAR");
  var->write_log("a");
  var->write_log("b");
  EXPECT_EQ(var->get_logs(), "ab");
  EXPECT_EQ(var->get_logs(), "ab");
  EXPECT_EQ(get_antlr_debugger("VAR")->get_logs(), "");
  // No kind at all gives a sink that accepts writes and drops them. That differs from an empty
  // string, which is refused below.
  auto none = get_antlr_debugger(std::nullopt);
  none->write_log("x");
  EXPECT_EQ(none->get_logs(), "");
  struct Refusal {
    std::string kind;
    std::string code;
    std::string message;
  };
  // Kinds are matched by exact case, so var is unknown although VAR works. FILE has an error code
  // of its own, apart from the one for unknown names.
  for (const Refusal& r :
       {Refusal{"FILE", "FILE-SINK-NOT-SUPPORTED", "FILE sink is not supported anymore"},
        Refusal{"var", "UNKNOWN-SINK", "Unknown sink: var"},
        Refusal{"", "UNKNOWN-SINK", "Unknown sink: "}}) {
    try {
      get_antlr_debugger(r.kind);
      // Reached only if the factory accepted the kind. FAIL returns from the test, so the
      // remaining kinds are then not tried.
      FAIL() << r.kind;
    } catch (const shared::ApplicationException& e) {
      EXPECT_EQ(e.code(), r.code);
      EXPECT_EQ(e.message(), r.message);
    }
  }
}

TEST(TraceSinks, FileSinkTruncatesAndKeepsNothingInMemory) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "lumora_frontend_sink_test.log";
  { std::ofstream(path) << "old"; }
  {
    // The inner block destroys the sink before the file is read back, so the check below does not
    // depend on when a write reaches the disk.
    FileDebuggerSink sink(path.string());
    // The old content is gone as soon as the sink is constructed, before a first write.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    sink.write_log("<Rule>");
    EXPECT_EQ(sink.get_logs(), "");
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "<Rule>");
  std::filesystem::remove(path);
  // The directory does not exist, so opening fails, and the constructor must report that by
  // throwing.
  EXPECT_THROW(FileDebuggerSink("/nonexistent-dir/x.log"), std::ios_base::failure);
}

}  // namespace
}  // namespace lumora::parser
