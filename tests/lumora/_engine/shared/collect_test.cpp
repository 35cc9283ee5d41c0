/*
 * Tests the store that collects a request's output, from writing a value to building the client's
 * response. add_output_data decides from the debug mode, the output stack and the client flag
 * whether and where a value is kept, and records metadata beside it; the readers and
 * build_client_response then work from that store. The fixture installs a new RequestContext for
 * each test, so the free functions and the direct writes to context_ act on the same state.
 */
#include <gtest/gtest.h>

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/summaries/client_response.hpp"

using namespace lumora::shared;
using pycompat::Value;

namespace {

class StoreTest : public ::testing::Test {
 protected:
  // Replaces the whole path at once, so a test can jump to any nesting depth without pushes and
  // pops.
  void stack(std::vector<std::string> names) {
    context_.output_data_stack = std::make_shared<const std::vector<std::string>>(std::move(names));
  }
  // Only for a namespace that was already written: the result of find is dereferenced unchecked.
  const pycompat::Dict& ns(const char* name) {
    return get_output_data().as_dict().find(name)->as_dict();
  }
  // Must stand before scope_, which takes a reference to it: members are built in this order and
  // destroyed in reverse, so the scope ends while the context still exists.
  RequestContext context_;
  RequestContextScope scope_{context_};
};

// Gives the keys in the order in which iter_artifact_meta yields the metadata, which is what the
// ordering checks rely on.
std::vector<std::string> keys_in_order(const Value& output,
                                       std::optional<std::string> ns = std::nullopt) {
  std::vector<std::string> keys;
  for (const Value& r : iter_artifact_meta(output, ns))
    keys.emplace_back(r.as_dict().find("key")->as_str());
  return keys;
}

}  // namespace

// Outside debug mode, an unmarked value is dropped at depth one but kept at depth two, under the
// joined path "A.B".
TEST_F(StoreTest, CollectionRuleAndNamespaces) {
  stack({"A"});
  add_output_data("k", Value(1), DebugStage::PARSING, DebugLevel::DEBUG);
  EXPECT_TRUE(context_.output_data.is_none());  // not collected, nothing set

  stack({"A", "B"});
  Value list = Value::list({1});
  add_output_data("k", list, DebugStage::PARSING, DebugLevel::DEBUG);
  // Tests identity, not equality: an equal copy would fail here.
  EXPECT_TRUE(ns("A.B").find("k")->is(list));  // stored uncopied inside a nested compilation

  // Each row holds the stack, the given namespace, the client flag and the expected result. At
  // depth one the flag sends the value to "default" even though "X" was given; at depth two "X"
  // wins, and without it the path "A.B" is used. With no stack, a missing and an empty namespace
  // both give "unknown".
  const std::vector<
      std::tuple<std::vector<std::string>, std::optional<std::string>, bool, std::string>>
      cases = {
          {{"A"}, "X", true, "default"},
          {{"A", "B"}, "X", true, "X"},
          {{"A", "B"}, std::nullopt, true, "A.B"},
          {{}, std::nullopt, false, "unknown"},
          {{}, "", false, "unknown"},
      };
  for (const auto& [names, given, response, expected] : cases) {
    EXPECT_EQ(resolve_output_namespace(response, given, &names), expected);
  }
  // Debug mode collects even with an empty stack.
  context_.debug_mode = true;
  stack({});
  add_output_data("k", Value(1), DebugStage::PARSING, DebugLevel::TRACE);
  EXPECT_NE(ns("unknown").find("k"), nullptr);
}

TEST_F(StoreTest, ModesAndMetadataOrder) {
  context_.debug_mode = true;
  stack({"r"});
  add_output_data("A", Value(1), DebugStage::INPUT, DebugLevel::INFO);
  add_output_data("B", Value(2), DebugStage::INPUT, DebugLevel::INFO, {.description = "second"});
  {
    // Lives only in this block, so it captures the events of this one overwrite.
    LogCapture capture;
    add_output_data("A", Value(3), DebugStage::OUTPUT, DebugLevel::DEBUG,
                    {.mode = AddOutputMode::OVERWRITE});
    auto events = capture.find("duplicate_output_name overwrites");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(*log_field(events[0], "namespace"), "r");
  }
  add_output_data("C", Value(4), DebugStage::INPUT, DebugLevel::INFO);
  Value output = get_output_data();
  // The overwrite is the third write, so A takes order 3 and now follows B, while the numbering
  // keeps A's first place.
  EXPECT_EQ(keys_in_order(output), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(output.as_dict().find("metadata")->as_dict().find("numbering")->repr(),
            "['r.A', 'r.B', 'r.C']");
  Value a = get_artifact_meta(output, "r", "A");
  EXPECT_EQ(a.repr(),
            "{'namespace': 'r', 'key': 'A', 'stage': 'output', 'level': 'debug', "
            "'for_client_response': False, "
            "'description': None, 'order': 3}");
  // A second lookup returns the same object, not one built anew.
  EXPECT_TRUE(get_artifact_meta(output, "r", "A").is(a));

  // CREATE of a taken key stores under key_ plus eight hash characters.
  add_output_data("C", Value(5), DebugStage::INPUT, DebugLevel::INFO);
  std::string suffixed;
  for (const auto& e : ns("r")) {
    std::string_view k = e.key.as_str();
    if (k.starts_with("C_")) suffixed = std::string(k);
  }
  ASSERT_EQ(suffixed.size(), 10u);
  // The search starts at 2 to skip "C_". The allowed characters leave out 0, i, l and o.
  EXPECT_EQ(suffixed.find_first_not_of("123456789abcdefghjkmnpqrstuvwxyz", 2), std::string::npos);
  // The value first stored under C is untouched by the second CREATE.
  EXPECT_EQ(ns("r").find("C")->as_int(), 4);

  // APPEND makes a list, appends a list value as one element, refuses a non-list entry.
  add_output_data("L", Value::list({1, 2}), DebugStage::INPUT, DebugLevel::INFO,
                  {.mode = AddOutputMode::APPEND});
  EXPECT_EQ(ns("r").find("L")->repr(), "[[1, 2]]");
  // FAIL records the failure and returns, so a call that does not throw can't pass unnoticed.
  try {
    add_output_data("A", Value(1), DebugStage::INPUT, DebugLevel::INFO,
                    {.mode = AddOutputMode::APPEND});
    FAIL();
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.code(), "OUTPUT-NOT-A-LIST");
    EXPECT_EQ(e.message(), "Output A in namespace r is not a list");
  }
}

// Changing the list after it was stored shows which mode copies: outside debug mode the store
// shares the list and sees the 2, in debug mode it keeps [1]. The client flag gets both values
// collected at depth one, under "default".
TEST_F(StoreTest, CopiesOnlyInDebugMode) {
  stack({"r"});
  Value v = Value::list({1});
  add_output_data("q", v, DebugStage::OUTPUT, DebugLevel::INFO, {.for_client_response = true});
  v.as_list().append(2);
  EXPECT_EQ(ns("default").find("q")->repr(), "[1, 2]");
  context_.debug_mode = true;
  Value w = Value::list({1});
  add_output_data("w", w, DebugStage::OUTPUT, DebugLevel::INFO, {.for_client_response = true});
  w.as_list().append(2);
  EXPECT_EQ(ns("default").find("w")->repr(), "[1]");
}

TEST_F(StoreTest, ReadersCreateNothing) {
  Value empty = Value::dict();
  EXPECT_TRUE(iter_artifact_meta(empty).empty());
  EXPECT_TRUE(get_artifact_meta(empty, "default", "x").is_none());
  EXPECT_TRUE(empty.as_dict().empty());
  // With nothing stored yet, the caller gets a detached dict: writing to it leaves the context's
  // output unset.
  Value fresh = get_output_data();
  fresh.as_dict().set(Value("x"), Value(1));
  EXPECT_TRUE(context_.output_data.is_none());
  // A "default" that is not a dict counts as no explain request instead of raising an error.
  EXPECT_FALSE(is_explain_request(Value::dict({{"default", Value::list()}})));
  EXPECT_FALSE(
      is_explain_request(Value::dict({{"default", Value::dict({{"request_kind", "select"}})}})));
  EXPECT_TRUE(
      is_explain_request(Value::dict({{"default", Value::dict({{"request_kind", "explain"}})}})));
}

TEST_F(StoreTest, ClientResponse) {
  EXPECT_TRUE(build_client_response(Value::dict(), false).as_dict().empty());
  EXPECT_NE(build_client_response(Value::dict(), true).as_dict().find("debug_logs"), nullptr);
  EXPECT_TRUE(
      build_client_response(Value::dict({{"default", Value::list()}}), false).as_dict().empty());

  stack({"r"});
  add_output_warning(Value::dict({{"code", "W"}, {"message", "m"}}));
  // Not marked for the client, so it must not show up in the response below.
  add_output_data("inner", Value(1), DebugStage::OUTPUT, DebugLevel::INFO, {.namespace_ = "other"});
  // Warnings without a query bring a placeholder query; a stored query_sql takes its place further
  // down.
  Value response = build_client_response(get_output_data(), false);
  EXPECT_EQ(response.repr(),
            "{'warnings': [{'code': 'W', 'message': 'm'}], 'query_sql': \"SELECT 'EMPTY QUERY WITH "
            "WARNINGS' as results\"}");
  add_output_data("query_sql", Value("SELECT 1"), DebugStage::OUTPUT, DebugLevel::INFO,
                  {.for_client_response = true});
  Value with_query = build_client_response(get_output_data(), true);
  EXPECT_EQ(with_query.as_dict().find("query_sql")->as_str(), "SELECT 1");
  EXPECT_TRUE(with_query.as_dict().find("debug_logs")->as_dict().find("metadata") != nullptr);
  // A marked record whose value is missing is skipped.
  Value output = get_output_data();
  output.as_dict().find("default")->as_dict().erase(Value("query_sql"));
  // The warning is still stored, so losing the query brings the placeholder back.
  EXPECT_EQ(build_client_response(output, false).as_dict().find("query_sql")->as_str(),
            "SELECT 'EMPTY QUERY WITH WARNINGS' as results");
  // Empty warnings bring no placeholder.
  output.as_dict().find("default")->as_dict().set(Value("warnings"), Value::list());
  EXPECT_EQ(build_client_response(output, false).as_dict().find("query_sql"), nullptr);
}
