// The parse entry: syntax errors as user errors, the artefacts of a parse, deep input.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/shared/config.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/redaction.hpp"
#include "support/sanitizers.hpp"

namespace lumora::parser {
namespace {

using pycompat::Value;

// A request state of its own for each test, with debugging on or off.
class Request {
 public:
  explicit Request(bool debug) : scope_(context_) { context_.debug_mode = debug; }
  Value artifact(std::string_view key) const {
    Value data = shared::get_output_data();
    for (const auto& ns : data.as_dict()) {
      if (!ns.value.is_dict()) continue;
      if (const Value* found = ns.value.as_dict().find(key)) return *found;
    }
    return Value();
  }

 private:
  shared::RequestContext context_;
  shared::RequestContextScope scope_;
};

TEST(ParseEntry, LogsTheParserBuildTimeOnce) {
  shared::LogCapture capture;
  parse_query("SELECT 1 AS A");
  parse_query("SELECT 2 AS B");
  const auto records = capture.find("Loading native antlr parser module compiled at " +
                                    std::string(native_parser_compiled()) + " UTC");
  EXPECT_LE(records.size(), 1u);  // once per process (an earlier test may have logged it)
  EXPECT_EQ(native_parser_compiled().size(), 20u);
}

TEST(ParseEntry, SyntaxErrorsAreUserErrors) {
  struct Case {
    const char* query;
    const char* message_start;
    bool has_offending_symbol;
  } cases[] = {
      {"SELECT 1 +", "Syntax error at line 1:10 - ", true},
      {"SELECT 1 AS A;;", "Syntax error at line 1:14 - ", true},
      {"", "Syntax error at line 1:0 - ", true},
      {"SELECT (1", "Syntax error at line 1:9 - ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ParseActionsResult result = parse_actions(c.query, {});
    ASSERT_FALSE(result.is_success());
    const shared::UserException& error = result.failure();
    EXPECT_EQ(error.code(), "SYNTAX-ERROR");
    EXPECT_TRUE(error.message().starts_with(c.message_start)) << error.message();
    ASSERT_TRUE(error.location().is_list());
    EXPECT_EQ(error.location().as_list().size(), 1u);
    const Value* parser_code = error.extensions().as_dict().find("parser_code");
    ASSERT_NE(parser_code, nullptr);
    EXPECT_EQ(parser_code->repr(), "'SYNTAX_ERROR'");
    const Value* symbol = error.extensions().as_dict().find("offending_symbol");
    EXPECT_EQ(symbol != nullptr, c.has_offending_symbol);
    if (symbol != nullptr) {
      EXPECT_TRUE(error.message().ends_with(" (offending symbol: '" +
                                            std::string(symbol->as_str()) + "')"));
    }
  }
}

// A bracket slice the grammar does not read is refused with a hint of the form it reads: a
// slice needs its start, and its two colons written apart (the lexer reads '::' as a cast).
// Other errors at a colon get none.
TEST(ParseEntry, SlicesTheGrammarDoesNotReadGetAHint) {
  const struct {
    const char* query;
    const char* hint_start;
  } cases[] = {
      {"SELECT A[:3] AS S", "A slice starts with its first position"},
      {"SELECT A[ :3] AS S", "A slice starts with its first position"},
      {"SELECT A[2::2] AS S", "In a slice the step follows a second colon"},
      {"SELECT A[2:-5::2] AS S", "In a slice the step follows a second colon"},
      {"SELECT A[B::2] AS S", nullptr},
      {"SELECT a::: AS b", nullptr},
      {"SELECT : AS b", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ParseActionsResult result = parse_actions(c.query, {});
    ASSERT_FALSE(result.is_success());
    const shared::UserException& error = result.failure();
    EXPECT_EQ(error.code(), "SYNTAX-ERROR");
    const Value* hint = error.extensions().as_dict().find("hint");
    if (c.hint_start == nullptr) {
      EXPECT_EQ(hint, nullptr);
    } else {
      ASSERT_NE(hint, nullptr);
      EXPECT_TRUE(hint->as_str().starts_with(c.hint_start)) << hint->as_str();
    }
  }
}

TEST(ParseEntry, FailureRecordsAppendInDebugMode) {
  Request request(true);
  EXPECT_FALSE(parse_actions("SELECT )", {}).is_success());
  EXPECT_FALSE(parse_actions("SELECT 1 +", {}).is_success());
  Value failures = request.artifact("native_parse_failure");
  ASSERT_TRUE(failures.is_list());
  ASSERT_EQ(failures.as_list().size(), 2u);
  const pycompat::Dict& first = failures.as_list()[0].as_dict();
  EXPECT_EQ(first.find("query_preview")->repr(), "'SELECT )'");
  EXPECT_GE(first.find("errors")->as_list().size(), 1u);
  std::vector<std::string> keys;
  for (const auto& e : first) keys.emplace_back(e.key.as_str());
  EXPECT_EQ(keys, (std::vector<std::string>{"query_preview", "errors", "warnings", "trace"}));
  EXPECT_TRUE(request.artifact("native_nodes").is_none());
}

TEST(ParseEntry, SuccessfulParseArtefactsAndActions) {
  Request request(true);
  ParseActionsResult result = parse_actions("SELECT 1 AS A -- one\n", {.debug = true});
  ASSERT_TRUE(result.is_success()) << result.failure().message();
  const AntlrActions& parsed = result.unwrap();
  ASSERT_TRUE(parsed.actions.has_value());
  ASSERT_TRUE(parsed.debug_logs.has_value());
  EXPECT_TRUE(
      parsed.debug_logs->starts_with("\n<Rule\nhash=\"0x1\"\nclass_name=\"MultiStatement\""));
  EXPECT_TRUE(parsed.comment_attachments.is_dict());

  Value nodes = request.artifact("native_nodes");
  ASSERT_TRUE(nodes.is_list());
  EXPECT_GT(nodes.as_list().size(), 5u);
  EXPECT_EQ(nodes.as_list()[0].as_dict().find("class_name")->repr(), "'MultiStatement'");
  EXPECT_TRUE(request.artifact("native_warnings").is_list());
  EXPECT_TRUE(request.artifact("native_trace").is_str());
  EXPECT_TRUE(request.artifact("native_hidden_tokens").is_list());
  EXPECT_TRUE(request.artifact("native_comments_tokens").is_dict());
  EXPECT_TRUE(request.artifact("native_comments_attachments").is_dict());
  EXPECT_TRUE(request.artifact("native_parse_failure").is_none());
}

TEST(ParseEntry, WithoutDebuggingNothingIsKept) {
  Request request(false);
  ParseActionsResult result = parse_actions("SELECT 1 AS A", {.debug = false});
  ASSERT_TRUE(result.is_success());
  EXPECT_FALSE(result.unwrap().debug_logs.has_value());
  EXPECT_TRUE(request.artifact("native_nodes").is_none());
}

TEST(ParseEntry, QueryPreview) {
  EXPECT_EQ(query_preview("  SELECT\r\n1\n "), "SELECT\r 1");
  const std::string exact(200, 'A');
  EXPECT_EQ(query_preview(exact), exact);
  EXPECT_EQ(query_preview(exact + "B"), exact + "...");
  // Code points, not bytes.
  std::string wide;
  for (int i = 0; i < 201; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(query_preview(wide), wide.substr(0, 400) + "...");
}

constexpr int kDeep = static_cast<int>(testing_support::kDeepInputDivisor);
constexpr int kPrefixDepth = 100000 / kDeep;
constexpr int kChainLength = 30000 / kDeep;
constexpr int kParenDepth = 20000 / kDeep;

TEST(ParseEntry, DeepInputEndsWithAnOrderlyError) {
  // Far deeper than any real query: brackets, prefix operators, and a long operator chain.
  // Cleaning collapses redundant parentheses, so each level holds an operator.
  std::string parens = "SELECT ";
  for (int i = 0; i < kParenDepth; ++i) parens += "(1 + ";
  parens += "1" + std::string(kParenDepth, ')') + " AS A";
  std::string prefix = "SELECT ";
  for (int i = 0; i < kPrefixDepth; ++i) prefix += "- ";
  prefix += "1 AS A";
  ParseActionsResult nested = parse_actions(parens, {});
  ASSERT_FALSE(nested.is_success());
  EXPECT_EQ(nested.failure().code(), "SYNTAX-ERROR");
  EXPECT_NE(nested.failure().message().find("nests too deeply"), std::string::npos);
  // Long prefix and operator chains make trees too tall to export.
  std::string chain = "SELECT 1";
  for (int i = 0; i < kChainLength; ++i) chain += " + 1";
  chain += " AS A";
  for (const std::string& query : {prefix, chain}) {
    ParseActionsResult result = parse_actions(query, {.debug = true});
    ASSERT_FALSE(result.is_success());
    EXPECT_EQ(result.failure().code(), "SYNTAX-ERROR");
  }
  // A long but ordinary chain is fine.
  std::string ordinary = "SELECT 1";
  for (int i = 0; i < 500; ++i) ordinary += " + 1";
  EXPECT_TRUE(parse_actions(ordinary + " AS A", {}).is_success());
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Types nest through ARRAY<...>, ROW<...>, ROW(...) and [] suffixes wherever a type is
// written; past the limit the parse ends with a syntax error where the limit is crossed, in
// plain and debug mode, and up to it the type parses.
TEST(ParseEntry, TypeNestingIsBounded) {
  struct Case {
    std::string name;
    std::string (*text)(int depth);
    std::int64_t column_at_101;  // where the 101st level opens
  };
  const std::vector<Case> cases = {
      {"row",
       [](int n) {
         return "SELECT INPUT(" + repeat("ROW<A ", n) + "INT" + repeat(">", n) + ") AS X";
       },
       13 + 6 * 100},
      {"row_parens",
       [](int n) {
         return "SELECT INPUT(" + repeat("ROW(A ", n) + "INT" + repeat(")", n) + ") AS X";
       },
       13 + 6 * 100},
      {"array",
       [](int n) {
         return "SELECT INPUT(" + repeat("ARRAY<", n) + "INT" + repeat(">", n) + ") AS X";
       },
       13 + 6 * 100},
      {"suffix", [](int n) { return "SELECT INPUT(INT" + repeat("[]", n) + ") AS X"; }, 13},
      {"cast",
       [](int n) {
         return "SELECT CAST(1 AS " + repeat("ARRAY<", n) + "INT" + repeat(">", n) + ") AS X";
       },
       17 + 6 * 100},
      {"pg_cast",
       [](int n) { return "SELECT 1::" + repeat("ARRAY<", n) + "INT" + repeat(">", n) + " AS X"; },
       10 + 6 * 100},
      {"create",
       [](int n) {
         return "CREATE FEATURE F AS INPUT(" + repeat("ARRAY<", n) + "INT" + repeat(">", n) + ")";
       },
       26 + 6 * 100},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(parse_actions(c.text(100), {}).is_success()) << c.name;
    for (int depth : {101, 300, 900}) {
      for (bool debug : {false, true}) {
        const ParseActionsResult result = parse_actions(c.text(depth), {.debug = debug});
        ASSERT_FALSE(result.is_success()) << c.name << " " << depth;
        EXPECT_EQ(result.failure().code(), "SYNTAX-ERROR") << c.name;
        // ROW(...) 900 deep opens more parentheses than the grammar's guard allows first.
        if (c.name == "row_parens" && depth > 500) continue;
        EXPECT_EQ(result.failure().location().repr(),
                  "[{'line': 1, 'column': " + std::to_string(c.column_at_101) + "}]")
            << c.name << " " << depth;
        EXPECT_NE(result.failure().message().find("the type nests too deeply"), std::string::npos)
            << result.failure().message();
      }
    }
  }
}

// The guards that end too deep input report where they stopped.
TEST(ParseEntry, TooDeepInputHasALocation) {
  // The 501st open parenthesis, on the second line; each level holds an operator so that
  // cleaning keeps the parentheses.
  const std::string parens = "SELECT\n" + repeat("(1 + ", 600) + "1" + repeat(")", 600) + " AS A";
  const ParseActionsResult nested = parse_actions(parens, {});
  ASSERT_FALSE(nested.is_success());
  EXPECT_EQ(nested.failure().location().repr(), "[{'line': 2, 'column': 2500}]");
  EXPECT_TRUE(nested.failure().message().starts_with("Syntax error at line 2:2500 - "))
      << nested.failure().message();
  // A chain too tall to export: the location is that of the first node below the limit.
  const ParseActionsResult tall =
      parse_actions("SELECT 1" + repeat(" + 1", kChainLength) + " AS A", {});
  ASSERT_FALSE(tall.is_success());
  EXPECT_FALSE(tall.failure().location().is_none());
  EXPECT_EQ(tall.failure().message().find("line 0:0"), std::string::npos)
      << tall.failure().message();
}

// A text longer than the setting is refused with a coded error before it is parsed.
TEST(ParseEntry, OversizedRequestsAreRefused) {
  std::atomic<std::size_t>& limit = shared::settings().max_request_bytes;
  EXPECT_EQ(limit.load(), std::size_t{4} << 20);
  const std::size_t saved = limit;
  limit = 20;
  const std::string fits = "SELECT 1 AS ABCDEFGH";  // 20 bytes
  const ParseActionsResult accepted = parse_actions(fits, {});
  const ParseActionsResult refused = parse_actions(fits + " ", {});
  // An oversized text is refused before parsing: even one that would be a syntax error.
  const ParseActionsResult unparsed = parse_actions(std::string(21, '('), {});
  limit = saved;
  EXPECT_TRUE(accepted.is_success());
  for (const ParseActionsResult* result : {&refused, &unparsed}) {
    ASSERT_FALSE(result->is_success());
    EXPECT_EQ(result->failure().code(), "REQUEST-TOO-LARGE");
    EXPECT_EQ(result->failure().message(),
              "The request text is 21 bytes long; at most 20 bytes are accepted.");
  }
}

TEST(ParseEntry, CredentialsNeverReachTheDebugTrace) {
  shared::LogCapture logs;
  ParseActionsResult result = parse_actions(
      "SELECT SOURCE_REDIS('redis://u:pw1@h' WITH (USERNAME = 'admin', PASSWORD = 's3cr3t')) AS F",
      {.debug = true});
  ASSERT_TRUE(result.is_success());
  const std::string& trace = *result.unwrap().debug_logs;
  EXPECT_EQ(trace.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(trace.find("pw1"), std::string::npos);
  EXPECT_NE(trace.find("***"), std::string::npos);
  for (const shared::LogRecord& record : logs.records())
    EXPECT_EQ(record.render().find("s3cr3t"), std::string::npos);
}

// Wherever a credential stands (a property, a URL, a header, a comparison, past a long
// excerpt), no record of the debug trace holds it or anything the redaction would still mask.
TEST(ParseEntry, EveryDebugRecordIsRedacted) {
  const std::string long_text(90, 'x');
  const struct {
    std::string query;
    std::vector<std::string> secrets;
  } cases[] = {
      {"SELECT SOURCE_REDIS('redis://u:pw1@h' WITH (USERNAME = 'admin', PASSWORD = 's3cr3t')) "
       "AS F",
       {"s3cr3t", "pw1"}},
      {"SELECT F('postgres://bob:hunter2@db/x') AS A", {"hunter2"}},
      {"SELECT 'Authorization: Bearer abc123' AS TOKEN_TEXT", {"abc123"}},
      {"SELECT CASE WHEN TOKEN = 'tk9' THEN 1 END AS A, PASSWORD AS B", {"tk9"}},
      {"SELECT CONCAT('" + long_text + "', 'password=hunter2') AS A", {"hunter2"}},
      {"SELECT ROUND(PRICE * 1.25, 2) AS GROSS, UPPER(NAME) || '-' AS LABEL", {}},
      // Only the printed form of a child's text ("\\token=...") holds a credential's name.
      {"SELECT CONCAT('a\token=xyz', B) AS A", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const ParseActionsResult result = parse_actions(c.query, {.debug = true});
    ASSERT_TRUE(result.is_success());
    const std::string& trace = *result.unwrap().debug_logs;
    for (const std::string& secret : c.secrets) EXPECT_EQ(trace.find(secret), std::string::npos);
    std::size_t records = 0;
    for (std::size_t at = 0; at < trace.size();) {
      const std::size_t next = trace.find("\n<", at + 1);
      const std::string record = trace.substr(at, next - at);
      EXPECT_EQ(shared::redact_secrets(record), record);
      ++records;
      at = next == std::string::npos ? trace.size() : next;
    }
    EXPECT_GT(records, 10u);
  }
}

TEST(ParseEntry, LowerCaseKeywordsAreCleaned) {
  EXPECT_TRUE(parse_actions("select 1 as a", {}).is_success());
  // A quoted literal keeps its case and still parses.
  EXPECT_TRUE(parse_actions("select 'MiXed' as a", {}).is_success());
}

}  // namespace
}  // namespace lumora::parser
