// The debug-artefact flush: its gate, the directory tree it writes, the routing of
// artefacts by namespace and stage, and names that must stay inside the request folder.
#include "lumora/_engine/shared/debug/flush.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "lumora/_engine/shared/config.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/debug/paths.hpp"

namespace lumora::shared {
namespace {

namespace fs = std::filesystem;
using pycompat::Value;

// The flush reads process-wide state (the settings, the context variables and LUMORA_DEBUG_ROOT),
// so the fixture sets all three before a test and puts them back after it. A test that skipped
// this would write into another test's root or leave development mode on.
class FlushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_context_vars();
    // The process id and the test name make the root unique, so test processes running side by
    // side do not delete each other's trees.
    root_ = fs::path(::testing::TempDir()) /
            ("flush_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The root is only removed, not created: the gate test relies on its absence to show that
    // nothing was written.
    fs::remove_all(root_);
    ::setenv("LUMORA_DEBUG_ROOT", root_.c_str(), 1);
    // Both switches start on, so a test can turn off one condition and know that it alone stopped
    // the flush.
    settings().is_dev = true;
    current_context().debug_mode = true;
  }
  void TearDown() override {
    settings().is_dev = false;
    ::unsetenv("LUMORA_DEBUG_ROOT");
    reset_context_vars();
    fs::remove_all(root_);
  }
  // Every file below `dir`, relative to it.
  static std::set<std::string> files_below(const fs::path& dir) {
    // A sorted set makes the comparison independent of the iteration order of the directory, which
    // is unspecified. Empty directories do not show up in it.
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
    }
    return out;
  }
  fs::path root_;
};

// An artefact is queued first, so an empty store cannot be the reason for a refusal. Then each
// condition is taken away by itself: the debugging argument while is_dev is true, and is_dev while
// the argument is true.
TEST_F(FlushTest, NothingIsWrittenOutsideDevelopmentModeOrWithoutDebugging) {
  set_output_data_stack("default");
  add_output_data("query_text", Value("SELECT 1"), DebugStage::INPUT, DebugLevel::INFO);
  EXPECT_FALSE(write_debug_artifacts_if_dev(false, "debug"));
  settings().is_dev = false;
  EXPECT_FALSE(write_debug_artifacts_if_dev(true, "debug"));
  EXPECT_FALSE(fs::exists(root_));
}

// Artefacts are numbered in the order they are added, and the trailing comments give those
// numbers. Number 4, marked for_client_response, and number 5, at TRACE, have no file at the DEBUG
// level, yet the next file is still 006: leaving an artefact out does not renumber the later ones.
TEST_F(FlushTest, ArtefactsLandInTheirRangeDirectories) {
  set_output_data_stack("default");
  add_output_data("query_text", Value("SELECT 1"), DebugStage::INPUT, DebugLevel::INFO);  // 1
  add_output_data("rw", Value::dict({{"a", 1}}), DebugStage::REWRITES_USER,
                  DebugLevel::DEBUG);  // 2
  add_output_data("query_sql", Value("SELECT 1"), DebugStage::SQL_GENERATION,
                  DebugLevel::INFO);  // 3
  add_output_data("answer", Value("x"), DebugStage::OUTPUT, DebugLevel::INFO,
                  {.for_client_response = true});                               // 4
  add_output_data("deep", Value("t"), DebugStage::PARSING, DebugLevel::TRACE);  // 5
  // Slashes in the namespace and the key become underscores while dots stay. The key "../../k/ey"
  // therefore yields the single file name "006..._.._k_ey.txt", which cannot climb out of its
  // folder.
  set_output_data_stack("a/../../escape");
  add_output_data("../../k/ey", Value("v"), DebugStage::INFERENCE, DebugLevel::INFO);  // 6
  // Back in "default", number 7 goes straight to the top-level raw folder, since REQUEST_OVERFLOW
  // has no range directory.
  pop_output_data_stack();
  add_output_data("step_index", Value::dict(), DebugStage::REQUEST_OVERFLOW,
                  DebugLevel::INFO);  // 7

  auto dir = write_debug_artifacts_if_dev(true, "DEBUG");
  ASSERT_TRUE(dir);
  EXPECT_EQ(fs::path(*dir).parent_path(), root_);
  // Comparing the whole set also catches files that should not exist. Extensions follow the
  // artefact: query_sql gets .sql, mappings get .json and other text gets .txt.
  EXPECT_EQ(files_below(*dir),
            (std::set<std::string>{
                "_feature_glossary.md",
                "001-001.input/raw/001.query_text.txt",
                "002-002.rewrites/002-002.user_normalization/raw/002.rw.json",
                "003-003.sql_generation/raw/003.query_sql.sql",
                "nested/006-006.default.a_.._.._escape/006-006.inference/raw/006..._.._k_ey.txt",
                "raw/007.step_index.json",
            }));
  // A second flush in the same second gets a folder of its own.
  auto again = write_debug_artifacts_if_dev(true, "trace");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *dir);
  // The fifth artefact appears at the trace level under its old number, so the first flush did not
  // use up the store.
  EXPECT_TRUE(files_below(*again).count("005-005.parsing/raw/005.deep.txt"));
}

// The request summary block: the documents in their order, then the step index under its
// numbered name; an error ends the block with one warning.
TEST_F(FlushTest, RequestSummaryBlock) {
  // The folder's own name is what the story writer receives as its label.
  const fs::path dir = root_ / "request_x";
  fs::create_directories(dir);
  const Value store = Value::dict(
      {{"default", Value::dict({{"step_index", Value::dict({{"default", Value::list({"é"})}})}})}});
  const std::map<std::string, std::string> numbering{
      {"default.query_text", "001"}, {"default.step_index", "002"}, {"a.b.query_sql", "003"}};
  std::vector<std::string> calls;
  // This refers to the shared writer table, and the lambdas below hold the local `calls` by
  // reference. The table must be reset before the test returns, or a later summary would call into
  // a dead vector.
  RequestSummaryWriters& w = request_summary_writers();
  w.generate_story_md = [&](const Value&, std::string_view label) {
    calls.push_back("story " + std::string(label));
    return std::string("# story");
  };
  w.write_explain_summary = [&](const std::string&, const Value&, const StageBounds*) {
    calls.push_back("explain");
  };
  w.write_external_function_skips = [&](const std::string&, const Value&) {
    calls.push_back("skips");
  };
  write_request_summary(dir.string(), store, numbering, DebugLevel::INFO);
  EXPECT_EQ(calls, (std::vector<std::string>{"story request_x", "explain", "skips"}));
  std::ifstream in(dir / "raw" / "002.step_index.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The step index is JSON with four-space indents, non-ASCII letters escaped and no newline at
  // the end.
  EXPECT_EQ(text, "{\n    \"default\": [\n        \"\\u00e9\"\n    ]\n}");

  // A failing writer ends the block: the story is written, the step index is not.
  fs::remove_all(dir);
  fs::create_directories(dir);
  w.write_explain_summary = [](const std::string&, const Value&, const StageBounds*) {
    throw std::runtime_error("no summary");
  };
  // The exception must stay inside this call; if it got out, the test would fail here.
  write_request_summary(dir.string(), store, {}, DebugLevel::INFO);
  EXPECT_TRUE(fs::exists(dir / "_story.md"));
  EXPECT_FALSE(fs::exists(dir / "raw"));
  w = RequestSummaryWriters{};

  // An artefact is written when its own level is no more detailed than the write level: INFO
  // passes at TRACE, but TRACE does not pass at DEBUG.
  for (const auto& [level, write, expected] :
       {std::tuple{DebugLevel::INFO, DebugLevel::INFO, true},
        std::tuple{DebugLevel::INFO, DebugLevel::TRACE, true},
        std::tuple{DebugLevel::TRACE, DebugLevel::DEBUG, false},
        std::tuple{DebugLevel::TRACE, DebugLevel::TRACE, true}}) {
    EXPECT_EQ(should_write_raw_artifact(level, write), expected);
  }
}

TEST(DebugPaths, NamesAndBounds) {
  EXPECT_EQ(prefixed_dir_name(1, 12, "rewrites"), "001-012.rewrites");
  // Three digits are a minimum width: 95 is padded to 095, while 1002 keeps its four digits.
  EXPECT_EQ(prefixed_dir_name(95, 1002, "output"), "095-1002.output");
  EXPECT_EQ(artifact_filename("010", "x.y", "sql"), "010.x.y.sql");
  EXPECT_EQ(artifact_filename("004", "a/b/c", "json"), "004.a_b_c.json");
  EXPECT_TRUE(is_nested_namespace("a.b"));
  EXPECT_FALSE(is_nested_namespace("metadata"));
  EXPECT_FALSE(is_nested_namespace(""));
  EXPECT_FALSE(is_orchestrator_namespace("default.a"));
  EXPECT_EQ(nested_scope_subdir("nested_root"), "rewrites");
  EXPECT_EQ(nested_scope_subdir("raw"), "raw");

  // Widening stretches a range to take in a number, so 30 and then 41 give 030-041. Stage ranges
  // are kept per namespace and stage path, and a sub-stage such as rewrites/user_normalization has
  // a range apart from its parent's.
  NamespaceBounds ns;
  ns.widen("a.b", 30);
  ns.widen("a.b", 41);
  StageBounds st;
  st.widen({"a.b", "inference"}, 33);
  st.widen({"a.b", "inference"}, 35);
  st.widen({"default", "rewrites"}, 3);
  st.widen({"default", "rewrites"}, 20);
  st.widen({"default", "rewrites/user_normalization"}, 4);
  st.widen({"default", "rewrites/user_normalization"}, 9);
  EXPECT_EQ(raw_artifact_dir("R", "a.b", DebugStage::INFERENCE, ns, st),
            "R/nested/030-041.a.b/033-035.inference/raw");
  // PARSING has no range in "a.b", so the path falls back to the namespace's range and a folder
  // named raw.
  EXPECT_EQ(raw_artifact_dir("R", "a.b", DebugStage::PARSING, ns, st),
            "R/nested/030-041.a.b/030-041.raw/raw");
  EXPECT_EQ(raw_artifact_dir("R", "default", DebugStage::REWRITES_USER, ns, st),
            "R/003-020.rewrites/004-009.user_normalization/raw");
  // A top-level stage without a range gets 001-001.
  EXPECT_EQ(raw_artifact_dir("R", "default", DebugStage::OUTPUT, ns, st), "R/001-001.output/raw");
  // REQUEST_OVERFLOW needs no namespace range, so the unknown "x.y" is accepted here, whereas the
  // unknown "c.d" below throws for an ordinary stage.
  EXPECT_EQ(raw_artifact_dir("R", "x.y", DebugStage::REQUEST_OVERFLOW, ns, st), "R/raw");
  EXPECT_THROW(raw_artifact_dir("R", "c.d", DebugStage::OUTPUT, ns, st), std::out_of_range);
  EXPECT_EQ(nested_summary_dir("R", "a.b", "rewrites", ns, st),
            "R/nested/030-041.a.b/030-041.rewrites");
}

}  // namespace
}  // namespace lumora::shared
