// The request entry and the pipeline driver: refusals, the response, the frame of the
// output data, the order of the steps and failures.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"
#include "lumora/_engine/components/actions/nested_queries.hpp"
#include "lumora/_engine/components/actions/select_lists.hpp"
#include "lumora/_engine/components/actions/utils.hpp"
#include "lumora/_engine/components/translator/rewrites/eval_const.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/components/translator/model/base_steps.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/shared/config.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "jinja/error.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/value.hpp"

namespace lumora::orchestrator::testing {
namespace {

using pycompat::Value;

std::vector<std::string> keys_of(const Value& dict) {
  std::vector<std::string> keys;
  for (const auto& entry : dict.as_dict()) keys.emplace_back(entry.key.as_str());
  return keys;
}

const Value& at(const Value& dict, std::string_view key) {
  const Value* found = dict.as_dict().find(key);
  if (!found) throw std::out_of_range(std::string(key));
  return *found;
}

TEST_F(OrchestratorTest, MissingArgumentsAreRefusedInOrderAndLeaveTheStackAlone) {
  struct Case {
    std::optional<shared::LanguageEnum> language;
    std::optional<shared::SqlEmitter> emitter;
    std::optional<std::string> reference;
    std::string code;
    std::string message;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "LANGUAGE-REQUIRED", "Language must be provided"},
      {shared::LanguageEnum::DUCKDB, std::nullopt, std::nullopt, "EMITTER-REQUIRED",
       "Emitter must be provided"},
      {shared::LanguageEnum::DUCKDB, shared::SqlEmitter::JINJA, std::nullopt, "REFERENCE-REQUIRED",
       "Reference is required"},
  };
  shared::set_output_data_stack("outer");
  for (const Case& c : cases) {
    QueryArgs a = args("SELECT 1 AS one");
    a.language = c.language;
    a.emitter = c.emitter;
    a.reference = c.reference;
    try {
      query_lu_helper(a);
      ADD_FAILURE() << c.code;
    } catch (const shared::ApplicationException& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(*shared::get_output_data_stack(), std::vector<std::string>{"outer"});
  }
  QueryArgs empty_reference = args("SELECT 1 AS one");
  empty_reference.reference = "";
  EXPECT_NO_THROW(query_lu_helper(empty_reference));
}

// Running out of memory or past a depth limit anywhere in the request ends in one coded
// error; another failure of the template engine stays what it was.
TEST_F(OrchestratorTest, ResourceLimitsEndInTheCodedTooComplexError) {
  struct Case {
    const char* name;
    void (*fail)();
    const char* code;  // nullptr: the error leaves as it was thrown
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "REQUEST-TOO-COMPLEX"},
      {"value too large", [] { throw pycompat::MemoryError("string too large"); },
       "REQUEST-TOO-COMPLEX"},
      {"value walk too deep",
       [] { throw pycompat::RecursionError("maximum recursion depth exceeded"); },
       "REQUEST-TOO-COMPLEX"},
      {"template renders too deep",
       [] { throw jinja::RenderError("RecursionError", "maximum recursion depth exceeded", 1); },
       "REQUEST-TOO-COMPLEX"},
      {"other template error", [] { throw jinja::RenderError("TemplateRuntimeError", "x", 1); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_request();
    QueryArgs a = args("SELECT 1 AS one");
    a.query_attributes_hook =
        [&c](const datamodel::QueryAttributes&) -> datamodel::QueryAttributes {
      c.fail();
      return {};
    };
    try {
      query_lu_helper(a);
      ADD_FAILURE() << "the request answered";
    } catch (const shared::UserException& e) {
      ASSERT_NE(c.code, nullptr) << e.code();
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message().rfind("The request is too complex to compile: ", 0), 0U) << e.message();
    } catch (const jinja::TemplateError& e) {
      EXPECT_EQ(c.code, nullptr) << e.what();
    }
  }
}

// Inside an outermost request outside debug mode, records for debugging alone are not
// built (the request drops them when it ends); a debugging request keeps them, and so does
// a caller outside any request.
TEST_F(OrchestratorTest, DebugRecordsAreBuiltOnlyWhereTheyAreKept) {
  for (const auto& [debug, kept] : {std::pair{"off", false}, std::pair{"debug", true}}) {
    SCOPED_TRACE(debug);
    fresh_request();
    std::optional<bool> seen;
    QueryArgs a = args("SELECT 1 AS one", debug);
    a.query_attributes_hook = [&seen](const datamodel::QueryAttributes& q) {
      seen = shared::debug_records_kept();
      return q;
    };
    query_lu_helper(a);
    EXPECT_EQ(seen, std::optional<bool>(kept));
    EXPECT_TRUE(shared::debug_records_kept());
  }
}

TEST_F(OrchestratorTest, ResponseHasItsKeysInOrderAndTheDebugLevel) {
  struct Case {
    std::string debug;
    std::string answered;
  } cases[] = {{"off", "off"}, {" TRACE", "trace"}, {"Info", "info"}};
  for (const Case& c : cases) {
    fresh_request();
    Value response = query_lu_helper(args("SELECT 1 AS one", c.debug));
    EXPECT_EQ(keys_of(response),
              (std::vector<std::string>{"data", "errors", "debug", "reference"}));
    EXPECT_TRUE(at(response, "errors").is_none());
    EXPECT_EQ(at(response, "debug").as_str(), c.answered) << c.debug;
    EXPECT_EQ(at(response, "reference").as_str(), "default");
    EXPECT_TRUE(shared::get_output_data_stack()->empty());
  }
}

TEST_F(OrchestratorTest, DebuggingRecordsTheEntryArtefactsAndTheStepIndex) {
  Value response = query_lu_helper(args("SELECT 1 AS one", "debug"));
  const Value& ns = at(at(response, "data"), "default");
  EXPECT_EQ(at(ns, "query_text").as_str(), "SELECT 1 AS one");
  EXPECT_EQ(at(at(ns, "user"), "id").as_str(), "tester");
  EXPECT_TRUE(at(ns, "antlr_actions_native").is_list());
  EXPECT_EQ(at(ns, "execution_id").as_str().size(), 36u);
  EXPECT_EQ(at(ns, "execution_id").as_str()[14], '4');
  EXPECT_TRUE(at(ns, "total_time_in_seconds").is_float());
  // The step index lists the keys recorded before it.
  std::vector<std::string> indexed;
  for (const Value& key : at(at(ns, "step_index"), "default").as_list()) {
    indexed.emplace_back(key.as_str());
  }
  EXPECT_EQ(indexed.front(), "user");
  EXPECT_EQ(indexed.back(), "total_time_in_seconds");
}

TEST_F(OrchestratorTest, TheSameRequestTwiceAnswersTheSameApartFromIdAndTime) {
  auto run = [&] {
    fresh_request();
    Value response = query_lu_helper(args("SELECT 1 AS one, 'x' AS two", "debug"));
    Value ns = at(at(response, "data"), "default");
    EXPECT_NE(at(ns, "execution_id").as_str(), "");
    ns.as_dict().erase(Value("execution_id"));
    ns.as_dict().erase(Value("total_time_in_seconds"));
    // The parser's timing trace (recorded with debugging on) holds times too.
    ns.as_dict().erase(Value("native_trace"));
    // So does the translation's namespace log.
    ns.as_dict().find(Value("namespace_resolution_log"))->as_dict().erase(Value("timestamp"));
    return response.repr();
  };
  std::string first = run();
  std::string second = run();
  EXPECT_EQ(first, second);
}

TEST_F(OrchestratorTest, TheFeaturesLeftOutOfTheOutputsAreWarnedOfInNameOrder) {
  // Z, A and M are defined in that order; A is selected, the others are listed by name.
  struct Case {
    std::string query;
    std::vector<std::string> listed;
  } cases[] = {
      {"WITH Z := 1, A := Z + 1, M := 2 SELECT A", {"['M', 'Z']"}},
      {"WITH Z := 1, A := Z + 1 SELECT A, Z", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    fresh_request();
    const shared::LogCapture capture;
    query_lu_helper(args(c.query, "off"));
    std::vector<std::string> listed;
    for (const shared::LogRecord& record : capture.find("local_features_not_in_select_outputs"))
      listed.push_back(*shared::log_field(record, "feature_names"));
    EXPECT_EQ(listed, c.listed);
  }
}

TEST_F(OrchestratorTest, BadDebugLevelFailsAndLeavesNoFrame) {
  EXPECT_THROW(query_lu_helper(args("SELECT 1 AS one", "verbose")), std::exception);
  EXPECT_TRUE(shared::get_output_data_stack()->empty());
}

TEST_F(OrchestratorTest, SyntaxErrorsComeBeforeTheIdentityCheck) {
  shared::set_user_context(std::nullopt);
  try {
    query_lu_helper(args("SELEC 1"));
    ADD_FAILURE();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "SYNTAX-ERROR");
  }
  try {
    query_lu_helper(args("SELECT 1 AS one"));
    ADD_FAILURE();
  } catch (const shared::LumoraError& e) {
    EXPECT_EQ(e.code(), "UNAUTHORIZED");
  }
  EXPECT_TRUE(shared::get_output_data_stack()->empty());
}

TEST_F(OrchestratorTest, AFailedRequestRecordsItsTracebackAndKeepsItsError) {
  stand_ins.set("handle_select",
                [](PipelineState&) { throw shared::UserException("SOME-FAILURE", "it broke"); });
  // The debug flush of development mode fails too: its root is a file.
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / ("orch_not_a_dir_" + uuid4());
  std::ofstream(root) << "a file";
  ::setenv("LUMORA_DEBUG_ROOT", root.c_str(), 1);
  shared::settings().is_dev = true;
  try {
    query_lu_helper(args("SELECT 1 AS one", "debug"));
    ADD_FAILURE();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "SOME-FAILURE");
  }
  shared::settings().is_dev = false;
  ::unsetenv("LUMORA_DEBUG_ROOT");
  EXPECT_TRUE(fs::is_regular_file(root));
  fs::remove(root);
  const Value& ns = at(shared::get_output_data(), "default");
  EXPECT_NE(std::string(at(ns, "exception_traceback").as_str()).find("[SOME-FAILURE] it broke"),
            std::string::npos);
  EXPECT_TRUE(shared::get_output_data_stack()->empty());
}

// An error is located in the cleaned text the parse reads; the request gets the line and
// column of the same text as it wrote it, before the blank lines and spaces that cleaning
// trims and the parentheses that it collapses.
TEST_F(OrchestratorTest, ErrorsAreLocatedInTheRequestAsWritten) {
  struct Case {
    const char* query;
    std::int64_t line;  // in the cleaned text
    std::int64_t column;
    std::int64_t line_in_request;
    std::int64_t column_in_request;
  };
  const Case cases[] = {
      {"SELECT 1 AS one", 1, 7, 1, 7},
      {"\n\n   SELECT 1 AS one", 1, 7, 3, 10},
      {"   SELECT 1 AS one", 1, 0, 1, 3},
      {"SELECT ((2)) AS two, 1 AS one", 1, 19, 1, 21},
      // Columns count characters: the two bytes of the é are one.
      {"SELECT '\xc3\xa9' AS x, ((3)) AS t,\n  (((2))) AS two", 1, 21, 1, 23},
      {"SELECT '\xc3\xa9' AS x,\n  (((2))) AS two", 2, 6, 2, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    stand_ins.set("handle_select", [line = c.line, column = c.column](PipelineState&) {
      throw shared::UserException("SOME-FAILURE", "it broke",
                                  Value::list({Value::dict({{Value("line"), Value(line)},
                                                            {Value("column"), Value(column)}})}));
    });
    try {
      query_lu_helper(args(c.query));
      ADD_FAILURE();
    } catch (const shared::UserException& e) {
      ASSERT_EQ(e.code(), "SOME-FAILURE") << e.message();
      EXPECT_EQ(e.location(),
                Value::list({Value::dict({{Value("line"), Value(c.line_in_request)},
                                          {Value("column"), Value(c.column_in_request)}})}));
    }
  }
}

TEST_F(OrchestratorTest, DevelopmentModeFlushesTheRequestArtefacts) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / ("orch_flush_" + uuid4());
  ::setenv("LUMORA_DEBUG_ROOT", root.c_str(), 1);
  shared::settings().is_dev = true;
  query_lu_helper(args("SELECT 1 AS one", "info"));
  shared::settings().is_dev = false;
  ::unsetenv("LUMORA_DEBUG_ROOT");
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) written.push_back(e.path().filename().string());
  }
  fs::remove_all(root);
  EXPECT_NE(std::find(written.begin(), written.end(), "002.query_text.txt"), written.end());
}

TEST_F(OrchestratorTest, StepsRunInTheirOrderAndOnlyForTheirStatements) {
  std::vector<std::string> ran;
  auto step = [&](std::string name) {
    return [&ran, name](PipelineState&) { ran.push_back(name); };
  };
  stand_ins.set("get_feature_details_from_antlr", [&](PipelineState& state) {
    ran.push_back("details");
    state.local_features = std::make_shared<datamodel::LocalFeatures>();
  });
  stand_ins.set("format_features", step("format"))
      .set("closure_seeds", step("seeds"))
      .set("compute_local_features_base", step("base"))
      .set("static_checks", step("checks"))
      .set("handle_select", step("select"))
      .set("handle_describe", step("describe"))
      .set("explain_answer", step("explain"))
      .set("handle_feature_definitions", step("definitions"))
      .set("handle_show_entities", step("show"))
      .set("handle_show_create", step("show create"));

  // Each statement reaches its own handlers only; the selection's own definitions are
  // temporary feature definitions.
  query_lu_helper(args("SELECT 1 AS one"));
  EXPECT_EQ(ran, (std::vector<std::string>{"details", "seeds", "base", "checks", "select",
                                           "definitions"}));
  // The parsed feature graph of the local features is the request's.
  ASSERT_NE(shared::get_feature_graph_parsed(), nullptr);
  EXPECT_EQ(shared::get_feature_graph_parsed()->stage, "parsed");
  ran.clear();
  query_lu_helper(args("FORMAT SELECT 1 AS one"));
  EXPECT_EQ(ran, (std::vector<std::string>{"details", "format"}));
  const std::pair<const char*, std::vector<std::string>> statements[] = {
      {"DESCRIBE ONE", {"details", "describe"}},
      {"SHOW FEATURES", {"details", "show"}},
      {"SHOW CREATE FEATURES ONE", {"details", "show create"}},
      {"CREATE FEATURE ONE AS 1", {"details", "seeds", "base", "checks", "definitions"}},
  };
  for (const auto& [statement, expected] : statements) {
    ran.clear();
    query_lu_helper(args(statement));
    EXPECT_EQ(ran, expected) << statement;
  }
}

// A slot through which a lower layer reaches a higher one, left empty, is an internal error
// naming the slot, never a silent skip.
TEST_F(OrchestratorTest, AnEmptySlotIsAnInternalErrorNamingIt) {
  install_translator_services();
  struct Case {
    const char* slot;
    std::function<void()> empty;
    std::function<void()> call;
  };
  const actions::NestedQueryServices nested = actions::nested_query_services();
  const auto show = actions::show_entities_query_hook();
  const auto evaluation = translator::rewrites::constant_evaluation_services();
  const std::vector<Case> cases = {
      {"nested_query_services.run", [] { actions::nested_query_services().run = nullptr; },
       [] {
         actions::run_nested_query({.query = "SELECT 1 AS one",
                                    .language = shared::LanguageEnum::DUCKDB,
                                    .emitter = shared::SqlEmitter::JINJA,
                                    .reference = "inner"});
       }},
      {"show_entities_query_hook", [] { actions::show_entities_query_hook() = nullptr; },
       [] { actions::feature_names_from_query("SHOW FEATURES"); }},
      {"constant_evaluation_services.compile_duckdb_sql",
       [] { translator::rewrites::constant_evaluation_services().compile_duckdb_sql = nullptr; },
       [] { translator::rewrites::evaluate_query("SELECT 1 AS one"); }},
  };
  for (const Case& c : cases) {
    c.empty();
    try {
      c.call();
      ADD_FAILURE() << c.slot;
    } catch (const shared::ApplicationException& e) {
      EXPECT_EQ(e.code(), "PIPELINE-STEP-NOT-SET") << c.slot;
      EXPECT_NE(e.message().find(c.slot), std::string::npos) << e.message();
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.slot << ": " << e.what();
    }
    actions::nested_query_services() = nested;
    actions::show_entities_query_hook() = show;
    translator::rewrites::constant_evaluation_services() = evaluation;
  }
}

TEST_F(OrchestratorTest, AFailedExplainIsAnsweredWithItsErrorAsOneRow) {
  stand_ins.set("handle_select", [](PipelineState&) {
    throw shared::UserException("SOME-FAILURE", "it broke", Value::list({Value(1)}));
  });
  Value response = query_lu_helper(args("EXPLAIN SELECT 1 AS one"));
  EXPECT_EQ(at(response, "reference").as_str(), "default");
  const Value& ns = at(at(response, "data"), "default");
  EXPECT_EQ(at(ns, "query_outputs").repr(), "[('OUTPUT', 'VARCHAR')]");
  // The answer's SQL returns the document as its one row.
  const Value rows = actions::query_duckdb_local(at(ns, "query_sql").as_str());
  ASSERT_EQ(rows.as_list().size(), 1u);
  const std::string payload(at(rows.as_list()[0], "OUTPUT").as_str());
  const std::string info = R"({"code": "SOME-FAILURE", "message": "it broke", "location": [1]})";
  // The error first, then what the parse knew.
  EXPECT_EQ(payload.substr(0, payload.find(", \"partial\": true")),
            "{\"error\": " + info + ", \"inference_error\": " + info);
  EXPECT_TRUE(shared::get_output_data_stack()->empty());

  // A syntax error has no parser actions, so no recovery.
  fresh_request();
  EXPECT_THROW(query_lu_helper(args("EXPLAIN SELEC 1")), shared::UserException);
}

// An error that is no user error still answers by a code: an internal one by its own, any
// other by the code the program gives it, never by the name of its type.
TEST_F(OrchestratorTest, AFailedExplainNamesAnyErrorByItsCode) {
  struct Case {
    std::function<void()> fail;
    std::string info;
  };
  const std::vector<Case> cases = {
      {[] { throw shared::ApplicationException("SOME-FAULT", "it broke"); },
       R"({"code": "SOME-FAULT", "message": "it broke"})"},
      {[] { throw std::runtime_error("it broke"); },
       R"({"code": "INTERNAL-ERROR", "message": "it broke"})"},
  };
  for (const Case& c : cases) {
    fresh_request();
    stand_ins.set("handle_select", [&c](PipelineState&) { c.fail(); });
    Value response = query_lu_helper(args("EXPLAIN SELECT 1 AS one"));
    const Value& ns = at(at(response, "data"), "default");
    const Value rows = actions::query_duckdb_local(at(ns, "query_sql").as_str());
    const std::string payload(at(rows.as_list()[0], "OUTPUT").as_str());
    EXPECT_EQ(payload.substr(0, payload.find(", \"partial\": true")),
              "{\"error\": " + c.info + ", \"inference_error\": " + c.info);
  }
}

TEST_F(OrchestratorTest, PipelineRefusesAnEmptyRequest) {
  parser::AntlrActions none = parser::AntlrActions::from_dict_list(Value::list());
  try {
    exec_query(none, shared::LanguageEnum::DUCKDB, shared::SqlEmitter::JINJA, "");
    ADD_FAILURE();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "NO-ACTION-FOUND");
  }
  EXPECT_TRUE(shared::get_output_data().as_dict().empty());
}

TEST_F(OrchestratorTest, FormatComparisonLogAppendsMatchingEntries) {
  const std::string dir = ::testing::TempDir() + "/format_compare_" + uuid4();
  log_format_compare("SELECT a\n\n\n", "SELECT\n  a\n", dir);
  log_format_compare("SELECT a\n\n\n", "SELECT\n  a\n", dir);
  log_format_compare("", "", dir);
  auto read = [&](const char* name) {
    std::ifstream in(dir + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // The header is the first eight hexadecimal characters of the text's SHA-256 digest.
  const std::string header = "--* QUERY ";
  std::string original = read("original.txt");
  std::string entry = original.substr(0, original.find("\n") + 1);
  EXPECT_EQ(entry.size(), header.size() + 8 + 5);
  EXPECT_EQ(original.substr(0, 2 * (entry.size() + 10)),
            entry + "SELECT a\n\n" + entry + "SELECT a\n\n");
  EXPECT_EQ(read("formatted.txt").substr(entry.size(), 14), "SELECT\n  a\n\n--");
  EXPECT_EQ(read("original_formatted.txt").substr(0, entry.size() + 58),
            entry + "\n--- ORIGINAL ---\nSELECT a\n\n--- FORMATTED ---\nSELECT\n  a\n\n");
  // The empty text: e3b0c442 is the digest's start.
  EXPECT_NE(original.find("--* QUERY e3b0c442 *--\n\n\n"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// The base is the parsed set's own copy: the user-level rewrites and the typing edit the
// base's features in place (a TRANSFORM's method becomes its function, ELEMENT_AT_KEY gains
// the index's base, the variant expansion types what it copies, an INPUT among them), and none of
// it may reach the parsed set, which the parsed graph, the explanations and the parsing hooks read.
TEST_F(OrchestratorTest, EditsOfTheBaseNeverReachTheParsedSet) {
  const std::string_view queries[] = {
      "SELECT TRANSFORM(ZIP(ARRAY[1, 2, 3] AS value) USING (SELECT sum(value) AS s) "
      "WITH (METHOD = 'UNNEST')) AS t",
      "WITH A := ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS v)], I := INDEX_UNIQUE(A BY k) "
      "SELECT ELEMENT_AT_KEY(I, 1) AS one",
      "WITH A := 1, C := 2, B := A + C, V := VARIANT(B REPLACING A WITH 10), "
      "W := VARIANT(V REPLACING C WITH 20) SELECT V, W, B",
      "WITH K := INPUT(BIGINT), B := K + 1, V := VARIANT(B REPLACING K WITH 5) SELECT B, V "
      "FOR K := BIND_VALUE(3)",
  };
  // What the rewrites and the typing write, for every feature of the set.
  const auto fields_of = [](const datamodel::LocalFeatures& features) {
    Value out = Value::dict();
    for (const auto& [name, feature] : features.features()) {
      Value fields = Value::dict();
      for (std::string_view field : {"function", "params", "feature_type"}) {
        fields.as_dict().set(Value(field), datamodel::feature_field_to_json(*feature, field));
      }
      out.as_dict().set(Value(name), std::move(fields));
    }
    return out;
  };
  for (std::string_view query : queries) {
    SCOPED_TRACE(query);
    fresh_request();
    LocalFeaturesPtr parsed;
    LocalFeaturesPtr base;
    Value before;
    // The request's own set, not the sets of the requests nested in it.
    stand_ins.set("setup_local_features_base", [&](PipelineState& state) {
      if (parsed != nullptr) return translator::setup_local_features_base(state);
      parsed = state.local_features;
      before = fields_of(*parsed);
      translator::setup_local_features_base(state);
      base = state.local_features_base;
    });
    query_lu_helper(args(std::string(query)));
    ASSERT_NE(parsed, nullptr);
    ASSERT_NE(base, nullptr);
    // The request did edit its base, or the case shows nothing.
    EXPECT_NE(fields_of(*base), before);
    EXPECT_EQ(fields_of(*parsed), before);
  }
}

}  // namespace
}  // namespace lumora::orchestrator::testing

namespace lumora::orchestrator::testing {
namespace {

// A function that a request defines is kept for the rest of that request, in the request's
// own registry, and is gone after it.
TEST_F(OrchestratorTest, UserFunctionsLiveInTheRequestsRegistry) {
  // The definition statement itself needs a registry store, which this request has not.
  stand_ins.set("handle_feature_definitions", [](PipelineState&) {});
  bool seen = false;
  stand_ins.set("handle_select", [&](PipelineState&) {
    seen = datamodel::get_function_registry()->is_registered("MY_F");
  });
  query_lu_helper(
      args("START TRANSACTION;\nCREATE FEATURE MY_F AS UDF(SIGNATURE (X INT) RETURNS INT "
           "IMPLEMENTED AS DUCKDB SQL (X + 1));\nSELECT S := MY_F(1);\nCOMMIT;"));
  EXPECT_TRUE(seen);
  EXPECT_FALSE(datamodel::get_function_registry()->is_registered("MY_F"));
}

}  // namespace
}  // namespace lumora::orchestrator::testing
