// The documents of a request's debug directory, for real requests run with debugging on
// in development mode: the story, the compilation tree and the EXPLAIN summary.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include "fixture.hpp"
#include "lumora/_engine/shared/config.hpp"
#include "pycompat/value.hpp"

namespace lumora::orchestrator::testing {
namespace {

namespace fs = std::filesystem;
using pycompat::Value;

// Each test gets its own debug root on disk. SetUp points the environment and the settings at it,
// run() sends one request and finds the directory that request wrote, and read() loads a document
// from there to compare with the expected text. A test whose request throws has to list root_
// itself, because run() then never returns a directory.
class DebugDocumentsTest : public OrchestratorTest {
 protected:
  void SetUp() override {
    OrchestratorTest::SetUp();
    // The random part of the name keeps directories of other tests and earlier runs out of root_.
    // run() depends on this, since it expects exactly one entry there.
    root_ = fs::path(::testing::TempDir()) / ("debug_documents_" + uuid4());
    ::setenv("LUMORA_DEBUG_ROOT", root_.c_str(), 1);
    shared::settings().is_dev = true;
  }
  // The development flag and the environment variable live outside the test object, so both are
  // put back here for the tests that follow. remove_all accepts a path that does not exist, so a
  // request that wrote nothing still tears down.
  void TearDown() override {
    shared::settings().is_dev = false;
    ::unsetenv("LUMORA_DEBUG_ROOT");
    fs::remove_all(root_);
    OrchestratorTest::TearDown();
  }
  // Runs the request and returns its debug directory and its SQL.
  std::pair<fs::path, std::string> run(const std::string& query) {
    // The SQL comes from the response and the directory from disk. If query_sql is absent or not a
    // string, the second member is empty, which callers that need SQL check for.
    const Value response = query_lu_helper(args(query, "debug"));
    const Value details = get_details_from_response(response);
    const Value* sql = details.as_dict().find("query_sql");
    std::vector<fs::path> dirs{fs::directory_iterator(root_), fs::directory_iterator()};
    // An EXPECT is used because the ASSERT macros return void and do not compile in a function
    // that returns a value.
    EXPECT_EQ(dirs.size(), 1u);
    return {dirs.front(), sql != nullptr && sql->is_str() ? std::string(sql->as_str()) : ""};
  }
  // Binary mode keeps line endings as written, since the tests compare exact text. A file that
  // cannot be opened records a failure with its path and reads as an empty string.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::path root_;
};

// The alias t matters to the expected documents: it appears in upper case in the nested scopes, as
// in `default.T` and `default.inference_for_T`.
constexpr const char* kTransformQuery =
    "SELECT ARRAY[ROW(1 AS a, 2 AS b), ROW(3 AS a, 4 AS b)].TRANSFORM(SELECT SUM(a) AS s) AS t";

// The story is compared as a whole, so the parts that vary are first checked on their own and then
// replaced or cut out. What remains must match to the last blank line.
TEST_F(DebugDocumentsTest, StoryOfASelection) {
  const auto [dir, sql] = run(kTransformQuery);
  ASSERT_FALSE(sql.empty());
  std::string story = read(dir / "_story.md");
  // What differs between runs: the execution id and the elapsed time.
  story = std::regex_replace(story, std::regex("Execution id\\*\\*: `[0-9a-f-]+`"),
                             "Execution id**: `ID`");
  // The character class also takes exponents, so an elapsed time such as 1.2e-05 is replaced
  // whole.
  story =
      std::regex_replace(story, std::regex("Elapsed \\(s\\)\\*\\*: [0-9.e-]+"), "Elapsed (s)**: T");
  // The artefact index lists what the steps record, at most 40 lines of it.
  const std::size_t index_at = story.find("## Artifact index (debug)\n\n");
  // The match starts at the newline before the heading, so the index text taken below stops just
  // short of that newline.
  const std::size_t sql_at = story.find("\n## Final SQL (first scope with query_sql)");
  ASSERT_NE(index_at, std::string::npos);
  ASSERT_NE(sql_at, std::string::npos);
  const std::string index = story.substr(index_at, sql_at - index_at);
  // The 2 stands for the newline that ends the heading and the one of the blank line under it,
  // which leaves 40 for the rest of the section.
  EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), 40 + 2);
  EXPECT_NE(
      index.find("\n- `default.query_text` (input, info): Original query text for debug story\n"),
      std::string::npos);
  // The extra 1 also removes the newline in front of the SQL heading, so that heading lands
  // exactly where the index heading began.
  story.erase(index_at, sql_at + 1 - index_at);
  // The root temporal summaries are listed by the artefacts their recorders leave; this
  // request records its inference rounds at least.
  EXPECT_NE(story.find("\n- Root temporal: `_inference_rounds.md`\n"), std::string::npos);
  // Every such line is dropped, whichever recorders ran. The check above has to come first,
  // because after this step there is nothing left to find.
  story = std::regex_replace(story, std::regex("- Root temporal: [^\n]*\n"), "");
  // The final SQL is shown up to its first 1200 characters.
  ASSERT_GT(sql.size(), 1200u);
  // The size check above guarantees that something is cut: SQL of 1500 characters would show 1200,
  // lose 300 and end with the marker.
  const std::string snippet = sql.substr(0, 1200) + "\n-- ... (truncated)";

  // The directory name changes from run to run, so the expected text takes it from the path
  // instead of masking it in the story.
  const std::string label = dir.filename().string();
  EXPECT_EQ(story,
            "# Debug story\n"
            "\n"
            "- **Request log**: `" +
                label +
                "`\n"
                "- **Status**: success\n"
                "- **Request kind**: select\n"
                "- **Execution id**: `ID`\n"
                "- **Elapsed (s)**: T\n"
                "\n"
                "## Query\n"
                "\n"
                "```omrel\n" +
                std::string(kTransformQuery) +
                "\n"
                "```\n"
                "\n"
                "## Where to read first\n"
                "\n"
                "1. `_compile_tree.md` \u2014 namespace nesting\n"
                "2. `NNN-NNN.rewrites/_summary.md` \u2014 rewrite diffs (orchestrator)\n"
                "3. `nested/NNN-NNN.<namespace>/NNN-NNN.rewrites/_summary.md` \u2014 per-scope "
                "rewrite diffs\n"
                "4. Pipeline summaries (`extend` / `related` / `recurse`) under nested scope dirs\n"
                "5. Temporal summaries: `_mutation_log.md`, `_inference_rounds.md`, "
                "`_closure_evolution.md`\n"
                "\n"
                "\n"
                "## Summary index\n"
                "\n"
                "- Root: `NNN-NNN.rewrites/_summary.md`, `NNN-NNN.inference/` (when present)\n"
                "- Setup: `_closure_setup_report.md` (orchestrator closure seeds)\n"
                "- Nested `default.T`: `nested/NNN-NNN.default.T/NNN-NNN.rewrites/_summary.md`\n"
                "- Nested `default.format_nested_query`: "
                "`nested/NNN-NNN.default.format_nested_query/NNN-NNN.rewrites/_summary.md`\n"
                "- Nested `default.inference_for_T`: "
                "`nested/NNN-NNN.default.inference_for_T/NNN-NNN.rewrites/_summary.md`\n"
                "- Nested `default.no_rows_for_T`: "
                "`nested/NNN-NNN.default.no_rows_for_T/NNN-NNN.rewrites/_summary.md`\n"
                "\n"
                "\n"
                "## Final SQL (first scope with query_sql)\n"
                "\n"
                "```sql\n" +
                snippet +
                "\n"
                "```\n");
}

TEST_F(DebugDocumentsTest, CompilationTreeOfNestedCompilations) {
  const auto [dir, sql] = run(kTransformQuery);
  // Only the counts are masked. Names, order and the two-space indent per level stay in the
  // comparison, so a scope that moves under another parent fails the test.
  const std::string tree = std::regex_replace(read(dir / "_compile_tree.md"),
                                              std::regex("\\(\\d+ artifacts\\)"), "(N artifacts)");
  EXPECT_EQ(tree,
            "# Compilation tree\n"
            "\n"
            "Derived from `step_index` artifact order.\n"
            "\n"
            "- **default** (N artifacts)\n"
            "  - **default.T** (N artifacts)\n"
            "  - **default.format_nested_query** (N artifacts)\n"
            "  - **default.inference_for_T** (N artifacts)\n"
            "  - **default.no_rows_for_T** (N artifacts)\n");
  // The generated features of the request read by their formulas in the glossary.
  const std::string glossary = read(dir / "_feature_glossary.md");
  // rfind with position 0 can match only at the very start, which makes it a prefix test. The same
  // idiom is used on the EXPLAIN summary.
  EXPECT_EQ(glossary.rfind(
                "# Feature glossary\n\n| Internal name | Display | Formula |\n|---|---|---|\n", 0),
            0u)
      << glossary;
  // The search starts at the closing backquote of the first column because the internal name
  // before it is generated. The formula text after "defined with" is left open too.
  EXPECT_NE(
      glossary.find(
          "` | `ARRAY[ROW(1 AS a, 2 AS b), ROW(3 AS a, 4 AS b)]` | unnamed feature defined with "),
      std::string::npos)
      << glossary;
}

TEST_F(DebugDocumentsTest, ExplainSummaryOfAnExplainRequest) {
  const auto [dir, sql] = run("EXPLAIN SELECT 1 AS one");
  const std::string summary = read(dir / "001-001.explain" / "_summary.md");
  std::vector<std::string> headings;
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);) {
    // The vector comparison below fixes the order of the sections as well as their names. The JSON
    // blocks add nothing here as long as none of their lines starts with a hash.
    if (line.starts_with("#")) headings.push_back(line);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"# EXPLAIN summary", "## `feature_graph_parsed`",
                                                "## `feature_graph_base`", "## `feature_details`",
                                                "## `used_global_properties`"}));
  EXPECT_EQ(summary.rfind("# EXPLAIN summary\n\nHuman-readable view of EXPLAIN artifacts in the "
                          "`default` namespace.\n\n## `feature_graph_parsed`\n\n```json\n{\n  "
                          "\"stage\": \"parsed\",",
                          0),
            0u);
  // The query is expected in upper case, so the alias typed as one reads ONE here.
  const std::string tail =
      "## `used_global_properties`\n\n```json\n{\n  \"query\": \"EXPLAIN SELECT 1 AS "
      "ONE\"\n}\n```\n";
  // The sizes are unsigned, so with a shorter summary the subtraction below would wrap to a huge
  // offset and substr would throw. The ASSERT stops the test first.
  ASSERT_GE(summary.size(), tail.size());
  EXPECT_EQ(summary.substr(summary.size() - tail.size()), tail);
  // The story of an EXPLAIN request points to the EXPLAIN summary.
  const std::string story = read(dir / "_story.md");
  EXPECT_NE(story.find("- **Request kind**: explain\n"), std::string::npos);
  EXPECT_NE(
      story.find("1. `_compile_tree.md` \u2014 namespace nesting\n2. `NNN-NNN.explain/_summary.md` "
                 "\u2014 EXPLAIN graph and incremental plan\n\n\n## Summary index\n\n"
                 "- Root: `NNN-NNN.explain/_summary.md`\n"),
      std::string::npos)
      << story;
}

// An EXTEND request with debugging on compiles (its stage's render trace once printed a
// missing query record) and leaves the load trace of its dependency slice.
TEST_F(DebugDocumentsTest, LoadTraceOfAnExtendRequest) {
  const auto [dir, sql] =
      run("WITH C := INPUT(BIGINT), D := C * 10, O := ARRAY[ROW(1 AS id, 8 AS k), ROW(2 AS id, 7 "
          "AS k)], "
          "W := EXTEND(O WITH D AS tenfold VIA k BIND TO C) SELECT W");
  EXPECT_FALSE(sql.empty());
  const std::string page = read(dir / "_load_trace_summary.md");
  // The slice is anchored at D, the feature bound in EXTEND. D is computed as C * 10, so the
  // result holds two keys, D and the C it needs.
  EXPECT_NE(
      page.find("## Scope: `default`\n- **extend_deps_slice** @ `default`\n  - anchor: ``D``\n"
                "  - result_keys (2): `C`, `D`\n"),
      std::string::npos)
      << page;
  EXPECT_NE(read(dir / "_story.md").find("- Trace: `_load_trace_summary.md` (H8b load requests)\n"),
            std::string::npos);
}

// A feature the lookup cannot find leaves the record that the diagnostic page reads, with
// the load request that asked for it.
TEST_F(DebugDocumentsTest, RegistryFeatureMissingDiagnosticOfAFailedRequest) {
  // A is defined and NOPE is not, so the lookup fails for one name while one other is available.
  // run() cannot be used because the exception would leave it before it returned the directory.
  EXPECT_THROW(query_lu_helper(args("WITH A := 1 SELECT A, NOPE", "debug")), shared::UserException);
  std::vector<fs::path> dirs{fs::directory_iterator(root_), fs::directory_iterator()};
  // Directory iteration has no specified order, so the entries are sorted by name before the last
  // is taken. The ASSERT is needed because back() on an empty vector is undefined.
  ASSERT_FALSE(dirs.empty());
  // The last flush of the request (after the error) holds the diagnostic.
  std::sort(dirs.begin(), dirs.end());
  const std::string page = read(dirs.back() / "_registry_feature_missing_diagnostic.md");
  // Both registry lookups miss, and A is the single entry in the available and local lists. The
  // text after "likely causes" is not pinned.
  EXPECT_NE(
      page.find("## Scope: `default`\n- reference: `default`\n- lookup: ``NOPE``\n"
                "- registry_hit (qualified): `None`\n- registry_hit (bare): `None`\n"
                "- available (1): `A`\n- local_feature_keys (1): `A`\n"
                "- matching feature_intake__trace entries (1):\n  - load_features (load_features)\n"
                "- likely causes:\n"),
      std::string::npos)
      << page;
  // The story is read from the same directory as the diagnostic, so status, link and traceback are
  // checked for one flush.
  const std::string story = read(dirs.back() / "_story.md");
  EXPECT_NE(story.find("- **Status**: failed\n"), std::string::npos);
  EXPECT_NE(story.find("- Diagnostic: `_registry_feature_missing_diagnostic.md`\n"),
            std::string::npos);
  EXPECT_NE(story.find("## Exception\n\n```\nTraceback"), std::string::npos);
}

}  // namespace
}  // namespace lumora::orchestrator::testing
