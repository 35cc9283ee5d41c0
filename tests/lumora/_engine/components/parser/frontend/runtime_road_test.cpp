// The runtime parse road: the same actions as the native road, syntax errors reported after
// the parse, the captured parser trace and the standard output given back.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/parser/runtime_road.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"

namespace lumora::parser {
namespace {

using pycompat::Value;

// Members are constructed in the order written and destroyed in reverse, so the context must stay
// above the scope that refers to it.
class RuntimeRoad : public ::testing::Test {
 protected:
  shared::RequestContext context_;
  shared::RequestContextScope scope_{context_};
};

// Wraps the records in one list value so that their text has the same form as the native road's
// action list.
std::string repr_of(const std::vector<AntlrAction>& actions) {
  Value list = Value::list();
  for (const AntlrAction& action : actions) list.as_list().append(action.data);
  return list.repr();
}

TEST_F(RuntimeRoad, SameActionsAsTheNativeRoad) {
  for (const char* query :
       {"select 1 as a", "SELECT 1 AS A; SELECT 2 AS B", "select a + b as c from t where d > 1"}) {
    SCOPED_TRACE(query);
    // Both roads run on the same text and are compared by printed form, which covers keys, values
    // and their order.
    const auto [actions, logs] = runtime_road::parse_query(query);
    const ParseQueryOutput native = parse_query(query);
    EXPECT_EQ(repr_of(actions), native.actions.repr());
    // Without debug mode there is no trace to return.
    EXPECT_EQ(logs, "");
  }
}

TEST_F(RuntimeRoad, SyntaxErrorsFailAfterTheParse) {
  try {
    runtime_road::parse_query("SELECT 1 +");
    FAIL() << "a syntax error is an error of the road";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code(), "ERROR-WHILE-PARSING-OMREL");
    // Only the start is compared. The rest of the message holds the details of the recorded
    // errors.
    EXPECT_TRUE(e.message().starts_with(
        "Error while parsing omRel errors=[{'code': 'SYNTAX-ERROR-IN-PARSING'"))
        << e.message();
  }
  // Input nested deeper than a parse can follow is an orderly syntax error too.
  std::string deep = "SELECT ";
  // Two rounds would give SELECT (1 + (1 + 1)) AS A. The brackets balance, so at 5000 rounds depth
  // alone is the reason for the refusal.
  for (int i = 0; i < 5000; ++i) deep += "(1 + ";
  deep += "1" + std::string(5000, ')') + " AS A";
  EXPECT_THROW(runtime_road::parse_query(deep), shared::ApplicationException);
}

TEST_F(RuntimeRoad, TraceIsCapturedAndStandardOutputComesBack) {
  std::ostringstream mine;
  // The old buffer must be put back before the local stream is destroyed, or std::cout would be
  // left pointing at a dead buffer.
  std::streambuf* original = std::cout.rdbuf(mine.rdbuf());
  shared::LogCapture capture;
  const auto [actions, logs] = runtime_road::parse_query("SELECT 1 AS A", true);
  // Even in debug mode the returned logs are empty; the trace goes to the logger, where the
  // capture finds it.
  EXPECT_EQ(logs, "");
  EXPECT_FALSE(capture.find("Antlr trace captured when debug_mode=True").empty());
  // ANTLR gives the end of input the token type -1.
  EXPECT_FALSE(capture.find("Token -1: <EOF>").empty());
  std::cout << "after";
  // The road must give the standard output back when the parse throws too. The exclamation mark
  // written next shows whether it did.
  EXPECT_THROW(runtime_road::parse_query("SELECT (", true), shared::ApplicationException);
  std::cout << "!";
  std::cout.rdbuf(original);
  // Equality also proves that no trace text slipped into the caller's output.
  EXPECT_EQ(mine.str(), "after!");

  shared::LogCapture quiet;
  runtime_road::parse_query("SELECT 1 AS A");
  EXPECT_TRUE(quiet.find("Antlr trace captured when debug_mode=True").empty());
}

}  // namespace
}  // namespace lumora::parser
