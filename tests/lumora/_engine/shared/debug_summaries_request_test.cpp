// The debug summaries of real requests: a small EXTEND, RECURSE and RELATED request run
// with debugging on in development mode; their pipeline summaries are compared with golden
// text and the flush's temporal logs and rewrite summary with their expected shape.
//
// LUMORA_PRINT_GOLDEN=1 prints the documents instead of comparing them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/shared/config.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/debug/flush.hpp"
#include "lumora/_engine/shared/summaries/pipeline_summaries.hpp"

namespace lumora::shared {
namespace {

namespace fs = std::filesystem;
using pycompat::Value;

class DebugSummariesRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) /
            ("summaries_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    reset_context_vars();
    ::setenv("LUMORA_DEBUG_ROOT", root_.c_str(), 1);
    settings().is_dev = true;
  }
  void TearDown() override {
    settings().is_dev = false;
    ::unsetenv("LUMORA_DEBUG_ROOT");
    reset_context_vars();
    fs::remove_all(root_);
  }

  // Runs the request with debugging on; its output data stays readable afterwards.
  Value run(const std::string& query) {
    reset_context_vars();
    set_user_context(IdentityCtx{"summaries", "local", Value()});
    orchestrator::QueryArgs args{.query = query,
                                 .language = LanguageEnum::DUCKDB,
                                 .emitter = SqlEmitter::JINJA,
                                 .debug = "debug",
                                 .reference = "default"};
    orchestrator::query_lu_helper(args);
    return get_output_data();
  }

  // The one request directory the flush wrote.
  fs::path request_dir() const {
    std::vector<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(root_)) dirs.push_back(e.path());
    EXPECT_EQ(dirs.size(), 1u);
    return dirs.empty() ? fs::path() : dirs.front();
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The document against its golden file (tests/.../golden/<name>); LUMORA_UPDATE_GOLDEN=1
  // rewrites the file instead, for a change of the documents or of the SQL they show.
  static void expect_golden(const std::string& name, const std::optional<std::string>& actual) {
    ASSERT_TRUE(actual.has_value()) << name;
    const fs::path path = fs::path("tests/lumora/_engine/shared/golden") / name;
    if (std::getenv("LUMORA_UPDATE_GOLDEN")) {
      std::ofstream(path, std::ios::binary) << *actual;
      return;
    }
    EXPECT_EQ(*actual, read(path)) << name << " (LUMORA_UPDATE_GOLDEN=1 rewrites it)";
  }

  fs::path root_;
};

// Each kind's summary of the request's top namespace, where its stage compiler records.
struct PipelineCase {
  const char* name;
  const char* query;
  bool (*has_entry)(const Value&, std::string_view);
  std::optional<std::string> (*txt)(const Value&, const IndexMapping&, std::string_view);
  std::optional<std::string> (*md)(const Value&, const IndexMapping&, std::string_view);
};

TEST_F(DebugSummariesRequestTest, PipelineSummariesOfSmallRequests) {
  const PipelineCase cases[] = {
      {"extend",
       "WITH C := INPUT(BIGINT), NAME := CONCAT('n', C::VARCHAR), O := ROW(1 AS id, 7 AS "
       "customer_id), W := EXTEND(O WITH NAME AS customer_name VIA customer_id BIND TO C) SELECT W",
       namespace_has_extend_pipeline_entry, generate_extend_pipeline_summary_txt,
       generate_extend_pipeline_summary_formatted_md},
      {"recurse",
       "WITH S := ROW(5 AS n), R := S.RECURSE(SELECT PREV[n] - 1 AS n MAX_LEVEL 1) SELECT R",
       namespace_has_recurse_pipeline_entry, generate_recurse_pipeline_summary_txt,
       generate_recurse_pipeline_summary_formatted_md},
      {"related",
       "WITH K := INPUT(BIGINT), NAME := CONCAT('n', K::VARCHAR), K2 := K + 1, "
       "T := RELATED(NAME VIA K2) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
       namespace_has_related_pipeline_entry, generate_related_pipeline_summary_txt,
       generate_related_pipeline_summary_formatted_md},
  };
  for (const PipelineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Value output = run(c.query);
    const IndexMapping mapping = debug_index_mapping(output);
    ASSERT_TRUE(c.has_entry(output, "default"));
    expect_golden(std::string(c.name) + "_pipeline_summary.txt", c.txt(output, mapping, "default"));
    expect_golden(std::string(c.name) + "_pipeline_summary.md", c.md(output, mapping, "default"));
    // The nested compilations record none of their own.
    for (const auto& item : output.as_dict()) {
      if (item.key.as_str() != "default") {
        EXPECT_FALSE(c.md(output, mapping, item.key.as_str())) << item.key.str();
      }
    }
    // The flush wrote the top request's summaries into the request directory.
    const fs::path dir = request_dir();
    EXPECT_EQ(read(dir / ("_" + std::string(c.name) + "_pipeline_summary.md")),
              *c.md(output, mapping, "default"));
    std::vector<fs::path> texts;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().ends_with("." + std::string(c.name) +
                                                 " pipeline summary.txt")) {
        texts.push_back(e.path());
      }
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(read(texts[0]), *c.txt(output, mapping, "default"));
    fs::remove_all(root_);
  }
}

// The flush writes the temporal logs of every namespace that records them (the top one
// into the request directory, a nested one into its own) and the rewrite summaries.
TEST_F(DebugSummariesRequestTest, TheFlushWritesTemporalLogsAndRewriteSummaries) {
  run("WITH C := INPUT(BIGINT), NAME := CONCAT('n', C::VARCHAR), O := ROW(1 AS id, 7 AS "
      "customer_id), W := EXTEND(O WITH NAME AS customer_name VIA customer_id BIND TO C) SELECT W");
  const fs::path dir = request_dir();
  const std::string rounds = read(dir / "_inference_rounds.md");
  EXPECT_TRUE(
      rounds.starts_with("# Inference rounds\n\nScope: `default`\nRounds: 2\n\n"
                         "## Round 1: layering\n- follow_feature_literals: `False`\n"))
      << rounds;
  EXPECT_NE(rounds.find("  - layer 1: `EXTEND_2J4AAWRA`\n"), std::string::npos) << rounds;
  EXPECT_TRUE(rounds.ends_with("`W`\n")) << rounds;
  // The feature set's own history: its batches of changes, closure steps and final nodes.
  const std::string mutations = read(dir / "_mutation_log.md");
  EXPECT_TRUE(mutations.starts_with("# Mutation log\n\nScope: `default`\nEvents: ")) << mutations;
  // The EXTEND's stage preparation turns W into an extract of its generated feature.
  EXPECT_NE(mutations.find("\n## 1. `prepare_extend`\n- **function changed** `W`: `EXTEND` "
                           "\u2192 `EXTRACT`\n- **added** `EXTEND_2J4AAWRA` (`EXTEND`)\n"),
            std::string::npos)
      << mutations;
  const std::string closure = read(dir / "_closure_evolution.md");
  EXPECT_TRUE(closure.starts_with("# Closure evolution\n\nScope: `default`\nSteps: ")) << closure;
  EXPECT_NE(closure.find("\n## Step 1: initial\n- trigger: `"), std::string::npos) << closure;
  const std::string final_nodes = read(dir / "_final_nodes_log.md");
  EXPECT_TRUE(final_nodes.starts_with("# Final nodes log\n\nScope: `default`\nCalls: "))
      << final_nodes;
  EXPECT_NE(final_nodes.find("\n## Call 1\n- caller: `"), std::string::npos) << final_nodes;
  EXPECT_NE(final_nodes.find("\n- final_nodes (1): `W`\n"), std::string::npos) << final_nodes;

  std::vector<fs::path> nested_rounds, summaries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename() == "_inference_rounds.md" && e.path().parent_path() != dir)
      nested_rounds.push_back(e.path());
    if (e.path().filename() == "_summary.md") summaries.push_back(e.path());
  }
  ASSERT_EQ(nested_rounds.size(), 1u);
  EXPECT_NE(nested_rounds[0].string().find("nested/"), std::string::npos);
  EXPECT_TRUE(
      read(nested_rounds[0])
          .starts_with("# Inference rounds\n\nScope: `default.extend_without_aggregation`\n"));

  // One rewrite summary per namespace with snapshots; the fenced text is the raw text file.
  ASSERT_EQ(summaries.size(), 2u);
  for (const fs::path& summary : summaries) {
    const std::string page = read(summary);
    ASSERT_TRUE(page.starts_with("# Rewrite summary \u2014 `")) << page.substr(0, 80);
    const std::size_t open = page.find("```text\n") + 8;
    const std::string fenced =
        page.substr(open, page.size() - open - std::string("\n```\n").size());
    std::vector<fs::path> texts;
    for (const auto& e : fs::directory_iterator(summary.parent_path() / "raw")) {
      if (e.path().extension() == ".txt") texts.push_back(e.path());
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(read(texts[0]), fenced);
    EXPECT_TRUE(fenced.starts_with(std::string(80, '=') + "\nLOCAL FEATURES REWRITE SUMMARY\n"));
  }
}

}  // namespace
}  // namespace lumora::shared
