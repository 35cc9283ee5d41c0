// Nested requests: the reference path of their answers, the wrapping of their errors and
// the response reader.
#include <functional>
#include <string>

#include "fixture.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "pycompat/value.hpp"

namespace lumora::orchestrator::testing {
namespace {

using pycompat::Value;

// The inner request is sent from within the outer one's SELECT step, while the outer reference is
// still on the stack. That is how "inner" becomes "default.inner".
TEST_F(OrchestratorTest, NestedRequestAnswersUnderItsReferencePath) {
  Value inner_response;
  stand_ins.set("handle_select", [&](PipelineState&) {
    if (shared::get_output_data_stack()->size() > 1) return;
    QueryArgs inner = args("SELECT 2 AS two");
    inner.reference = "inner";
    inner_response = safe_query_lu_helper(inner);
  });
  Value outer = query_lu_helper(args("SELECT 1 AS one"));
  EXPECT_EQ(outer.as_dict().find("reference")->as_str(), "default");
  EXPECT_EQ(inner_response.as_dict().find("reference")->as_str(), "default.inner");
  // A nested request keeps its artefacts whatever the debug setting.
  Value details = get_details_from_response(inner_response);
  EXPECT_EQ(details.as_dict().find("query_text")->as_str(), "SELECT 2 AS two");
}

// One row of the table below: raise throws the inner error, and options are those of the nested
// request, with nullopt for one that has none. expect_user_error tells which of the two exception
// types must come out.
struct WrapCase {
  const char* name;
  std::function<void()> raise;
  std::optional<std::vector<std::string>> options;
  std::string expected_code;
  bool expect_user_error;
};

// With transform_u, a registry error that names a feature gets the TRANSFORM code, and a static
// analysis error passes unchanged. Without it, both are wrapped. The dialect, template and size
// codes pass even without options.
TEST_F(OrchestratorTest, NestedErrorsAreWrappedOrPassedByTheirKind) {
  const std::vector<std::string> transform{"transform_u"};
  // The returned closure copies code and message, so it stays valid after this call ends and can
  // be thrown later from the loop.
  auto user = [](std::string code, std::string message = "inner message  \n") {
    return [=] { throw shared::UserException(code, message); };
  };
  // Near misses are paired with hits. "gone" names no feature, so it is wrapped even in TRANSFORM,
  // and FUNCTION-NOT-AVAILABLE passes when followed by an underscore but not by a hyphen.
  WrapCase cases[] = {
      {"registry error in TRANSFORM",
       user("REGISTRY-FEATURE-NOT-FOUND", "Feature 'price' is not defined"), transform,
       "TRANSFORM-FORBIDDEN-OUTER-FEATURE", true},
      {"registry error in TRANSFORM, second form",
       user("REGISTRY-FEATURE-NOT-FOUND", "lookup failed: feature_name='price'"), transform,
       "TRANSFORM-FORBIDDEN-OUTER-FEATURE", true},
      {"registry error outside TRANSFORM",
       user("REGISTRY-FEATURE-NOT-FOUND", "Feature 'price' is not defined"), std::nullopt,
       "INTERNAL-NESTED-QUERY-FAILED", true},
      {"registry error naming nothing", user("REGISTRY-FEATURE-NOT-FOUND", "gone"), transform,
       "INTERNAL-NESTED-QUERY-FAILED", true},
      {"static analysis in TRANSFORM", user("STATIC-ANALYSIS-CYCLE"), transform,
       "STATIC-ANALYSIS-CYCLE", true},
      {"static analysis outside", user("STATIC-ANALYSIS-CYCLE"), std::nullopt,
       "INTERNAL-NESTED-QUERY-FAILED", true},
      {"dialect", user("ARRAY-NOT-SUPPORTED-DIALECT"), std::nullopt, "ARRAY-NOT-SUPPORTED-DIALECT",
       true},
      {"no template", user("NO-TEMPLATE-FOUND"), std::nullopt, "NO-TEMPLATE-FOUND", true},
      {"too complex", user("REQUEST-TOO-COMPLEX"), std::nullopt, "REQUEST-TOO-COMPLEX", true},
      {"too large", user("REQUEST-TOO-LARGE"), std::nullopt, "REQUEST-TOO-LARGE", true},
      {"function underscore", user("FUNCTION-NOT-AVAILABLE_2"), std::nullopt,
       "FUNCTION-NOT-AVAILABLE_2", true},
      {"function hyphen", user("FUNCTION-NOT-AVAILABLE-X"), std::nullopt,
       "INTERNAL-NESTED-QUERY-FAILED", true},
      {"application error", [] { throw shared::ApplicationException("APP-FAILED", "x"); },
       std::nullopt, "APP-FAILED", false},
      {"other error", [] { throw std::runtime_error("boom"); }, std::nullopt,
       "INTERNAL-NESTED-QUERY-FAILED", false},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      with_query_error_handling({"inner", c.options, "SELECT x"}, [&]() -> Value {
        c.raise();
        // Not reached, since raise throws in every row; the callback still has to return a Value.
        return Value();
      });
      ADD_FAILURE();
    } catch (const shared::UserException& e) {
      // Which handler runs shows the kind of the error, and the flag confirms it. The
      // runtime_error row expects an ApplicationException, although it carries the same code as
      // the wrapped user errors.
      EXPECT_TRUE(c.expect_user_error);
      EXPECT_EQ(e.code(), c.expected_code);
    } catch (const shared::ApplicationException& e) {
      EXPECT_FALSE(c.expect_user_error);
      EXPECT_EQ(e.code(), c.expected_code);
    }
  }
}

TEST_F(OrchestratorTest, WrappedUserErrorKeepsTheCauseInItsExtensions) {
  try {
    with_query_error_handling({"inner", std::nullopt, std::nullopt}, []() -> Value {
      throw shared::UserException("BAD-THING", "  inner message  \n", Value::list({Value(3)}),
                                  Value::dict({{"hint", "try this"}}));
    });
    ADD_FAILURE();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "INTERNAL-NESTED-QUERY-FAILED");
    // The message keeps the two leading spaces of the cause and loses its trailing blanks and
    // newline. With the separating space, that makes three spaces after the bracket. A missing
    // query reads as <unknown>.
    EXPECT_NE(e.message().find(": [BAD-THING]   inner message Query: <unknown>"), std::string::npos)
        << e.message();
    EXPECT_EQ(e.location(), Value::list({Value(3)}));
    const auto& ext = e.extensions().as_dict();
    EXPECT_EQ(ext.find("nested_reference")->as_str(), "inner");
    EXPECT_EQ(ext.find("nested_query")->as_str(), "<unknown>");
    EXPECT_EQ(ext.find("cause_code")->as_str(), "BAD-THING");
    // Unlike the message above, this field holds the cause's text untrimmed.
    EXPECT_EQ(ext.find("cause_message")->as_str(), "  inner message  \n");
    EXPECT_EQ(ext.find("cause_hint")->as_str(), "try this");
  }
}

// transform_u is second in the options here, so its position must not matter. The name has to be
// found inside surrounding text and keep its dot.
TEST_F(OrchestratorTest, TransformRemapNamesTheOuterFeature) {
  auto remapped = try_remap_transform_u_user_exception(
      shared::UserException("REGISTRY-FEATURE-NOT-FOUND", "x Feature 'a.b' is not defined y"),
      std::vector<std::string>{"optimize:default", "transform_u"});
  ASSERT_TRUE(remapped);
  EXPECT_EQ(
      remapped->message().rfind("TRANSFORM() inner queries cannot reference outer feature a.b;", 0),
      0u);
  EXPECT_FALSE(extract_missing_feature_name_from_registry_error("no name here"));
}

TEST_F(OrchestratorTest, ResponseReaderFindsTheNestedNamespaceOrFails) {
  // Returns the code of the error, or an empty string when the reader throws nothing, so a missing
  // error also fails the comparison.
  auto code_of = [](const Value& response) -> std::string {
    try {
      get_details_from_response(response);
    } catch (const shared::ApplicationException& e) {
      return e.code();
    }
    return "";
  };
  EXPECT_EQ(code_of(Value::dict({{"reference", "x"}})), "DATA-NOT-FOUND");
  EXPECT_EQ(code_of(Value::dict({{"data", Value::dict()}})), "REFERENCE-NOT-FOUND");
  // Here the reference is given but data has no entry under it, which yields the same code as no
  // reference at all.
  EXPECT_EQ(code_of(Value::dict({{"data", Value::dict()}, {"reference", "default"}})),
            "REFERENCE-NOT-FOUND");
  // The key is the whole reference path as one string; the data is not nested level by level.
  Value nested = Value::dict({{"default.r", Value::dict({{"query_sql", "SELECT 1"}})}});
  Value details = get_details_from_response(
      Value::dict({{"data", nested}, {"reference", "default.r"}, {"debug", "off"}}));
  EXPECT_EQ(details.as_dict().find("query_sql")->as_str(), "SELECT 1");
}

}  // namespace
}  // namespace lumora::orchestrator::testing
