// The documentation registry: names and visibility of documents, page and snippet parsing,
// the strict/loose merge of sample files, the checks over a loaded map, and loading a small
// source tree into the process-wide map that SHOW DOCS lists.
#include "lumora/_engine/components/registry/docs.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "lumora/_engine/components/actions/show_entities.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "pycompat/json.hpp"

namespace lumora::registry::docs {
namespace {

namespace fs = std::filesystem;
using pycompat::Value;

// A documentation root in a fresh temporary directory, removed afterwards.
class DocsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel test processes and sibling tests out of each
    // other's directories.
    root_ = fs::temp_directory_path() /
            ("lumora_docs_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can be reused, so a crashed run may have left a tree under the same name; its
    // stray files would change the counts and names the tests expect.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    fs::remove_all(root_);
    // The map is shared by the whole process. Entries left behind would leak into the next test,
    // such as the one that expects size 0 after a refused load.
    docs_dict().as_dict().clear();
    ::unsetenv("LUMORA_MERGE_STRICT_AND_NOT_STRICT");
  }
  void write(const std::string& rel, const std::string& text) {
    const fs::path path = root_ / rel;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // loader can read the file straight away.
    std::ofstream(path) << text;
  }
  // Keeps the iteration order, so comparisons with the result check the order of the documents as
  // well as their names.
  std::vector<std::string> names(const LazyDocs& docs) {
    std::vector<std::string> out;
    for (const DocEntry& e : docs) out.push_back(e.name);
    return out;
  }
  fs::path root_;
};

// The id is what follows the first '#', digits and a dot, and may itself contain '#':
// "docs/a.slt#012.x#y" gives "x#y". An empty id after the dot is a present but empty value, while
// a name that does not fit gives nullopt. A '#' in a directory name also gives nullopt, as does
// any category here other than CODE_SAMPLE.
TEST(DocsNames, SnippetIdsAndPathPortions) {
  struct Case {
    const char* name;
    std::optional<std::string_view> category;
    std::optional<std::string> id;
  } cases[] = {
      {"docs/a.slt#001.inner_join", "CODE_SAMPLE", "inner_join"},
      {"docs/a.slt#012.x#y", "CODE_SAMPLE", "x#y"},
      {"docs/a.slt#001.", "CODE_SAMPLE", ""},
      {"docs/a.slt#001", "CODE_SAMPLE", std::nullopt},
      {"docs/a.slt#ab1.x", "CODE_SAMPLE", std::nullopt},
      {"dir#x/a.slt#001.y", "CODE_SAMPLE", std::nullopt},
      {"docs/a.slt", "CODE_SAMPLE", std::nullopt},
      {"docs/a.slt#001.x", "DOC_PAGE", std::nullopt},
      {"docs/a.slt#001.x", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_code_sample_snippet_id(c.name, c.category), c.id) << c.name;
  // Backslashes become forward slashes and the snippet part is cut off.
  EXPECT_EQ(_code_sample_source_path("docs\\a.slt#001.x"), "docs/a.slt");
}

// Privacy and exclusion are separate answers. A directory ending in ".private" makes a name
// private below "docs" but not below "llms.skip", and a file called "a.private.md" is not private.
// The private names here are also excluded from the site, but so are public ones such as
// "llms/tiebreaking.md". Under "function_reference" the Markdown page is excluded while the sample
// is kept. The site path loses a leading "docs/" and anything from '#', and the match on "docs" is
// case-sensitive.
TEST(DocsNames, VisibilityAndSitePaths) {
  struct Case {
    const char* name;
    bool is_private;
    bool excluded;
    const char* site_path;
    const char* top;
  } cases[] = {
      {"docs/3-omrel/1-foundations/4-operators.md", false, false,
       "3-omrel/1-foundations/4-operators.md", "docs"},
      {"docs/notes.private/a.md", true, true, "notes.private/a.md", "docs"},
      {"docs/a.private.md", false, false, "a.private.md", "docs"},
      {"docs.private/a.md", true, true, "docs.private/a.md", "docs.private"},
      {"llms/tiebreaking.md", false, true, "llms/tiebreaking.md", "llms"},
      {"llms.skip/x.private/a.md", false, true, "llms.skip/x.private/a.md", "llms.skip"},
      {"x/llms.private/a.md", false, true, "x/llms.private/a.md", "x"},
      {"omrel/syntax_reference/all_functions/math/add/+page.md", false, false,
       "omrel/syntax_reference/all_functions/math/add/+page.md", "omrel"},
      {"function_reference/math/add.md", false, true, "function_reference/math/add.md",
       "function_reference"},
      {"function_reference/math/add.slt#001.add_basic", false, false,
       "function_reference/math/add.slt", "function_reference"},
      {"indexes/index_a.md", false, true, "indexes/index_a.md", "indexes"},
      {"Docs/a.md", false, true, "Docs/a.md", "Docs"},
      {"docs\\guide\\a.md#x", false, false, "guide/a.md", "docs"},
      {"/docs/a.md", false, true, "/docs/a.md", ""},
      {"docs/", false, false, "", "docs"},
      {"", false, true, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_doc_name_is_private(c.name), c.is_private) << c.name;
    EXPECT_EQ(doc_name_excluded_from_svelte_site(c.name), c.excluded) << c.name;
    EXPECT_EQ(site_relative_doc_path(c.name), c.site_path) << c.name;
    EXPECT_EQ(_top_level_doc_segment(c.name), c.top) << c.name;
  }
}

// These rows pin how loosely the header is read. It must start at the first character of the text.
// White space after a colon may run over the line end, so an empty "category:" takes "next:" from
// the following line. "subcategory:" also matches as a category, whereas "tags:" has to start its
// line.
TEST(DocsPages, FrontMatterCategoryAndTags) {
  struct Case {
    const char* text;
    const char* category;
    const char* tags;
    const char* related;
  } cases[] = {
      {"---\ncategory: X\ntags: a, b\nrelated_tags: c\n---\nbody", "X", "a, b", "c"},
      {"---\ntags:   x , y   \n---\n", "DOC_PAGE", "x , y", ""},
      {"---\nsubcategory: misc\n---\n", "misc", "", ""},
      {"---\ncategory: \nnext: value\n---\n", "next:", "", ""},
      {"---\ntags:\nrelated_tags: c\n---\n", "DOC_PAGE", "related_tags: c", "c"},
      {"---\n  tags: a\n---\n", "DOC_PAGE", "", ""},
      {"\n---\ncategory: X\n---\n", "DOC_PAGE", "", ""},
      {"---\n---\ncategory: X\n---\n", "X", "", ""},
      {"---\ncategory: X\n-----\n", "X", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_extract_category(c.text), c.category) << c.text;
    EXPECT_EQ(_extract_tags(c.text), std::make_pair(std::string(c.tags), std::string(c.related)))
        << c.text;
  }
  // A lower-case script element is removed even across lines. The upper-case one and the one
  // without a closing tag stay, and outer white space is trimmed.
  EXPECT_EQ(_clean_content("  <script src=\"x\">a\nb</script>word <SCRIPT>k</SCRIPT> <script>x  "),
            "word <SCRIPT>k</SCRIPT> <script>x");
  EXPECT_EQ(_doc_page_basename("docs/guide/"), "guide");
  EXPECT_EQ(_doc_page_basename("/"), "/");
  EXPECT_EQ(_doc_page_basename("docs/a.slt#001.x"), "a.slt#001.x");
}

TEST(DocsSamples, SltSnippetsAndTheirRules) {
  const SnippetMap parsed = _parse_slt_file(
      "intro dropped\n# first\n# a comment under the title\n# depends: setup\nquery I\nSELECT "
      "1\n\n\n"
      "stray\n# second\n## heading\nbody\n\n# first\nlater body\n# \n");
  // The second "# first" keeps the first place with its own body; the untitled snippet at the
  // end is never closed, so it is dropped.
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0], (std::pair<std::string, std::string>("first", "later body")));
  // A line with two hashes is body text, not the title of a new snippet.
  EXPECT_EQ(parsed[1], (std::pair<std::string, std::string>("second", "## heading\nbody")));
  // Spaces around the hash do not matter, but the keyword is case-sensitive and must be a known
  // one.
  EXPECT_TRUE(_slt_hash_line_is_snippet_preamble("   #   schema: x"));
  EXPECT_TRUE(_slt_hash_line_is_snippet_preamble("  # schema: x"));
  EXPECT_FALSE(_slt_hash_line_is_snippet_preamble("# Schema: x"));
  EXPECT_FALSE(_slt_hash_line_is_snippet_preamble("# matches: x"));
  EXPECT_EQ(_slt_loose_path_for_strict_clean_path("dir/a.b_strict.slt"), "dir/a.b.slt");
  EXPECT_EQ(_slt_loose_path_for_strict_clean_path("dir/foo_strict.SLT"), std::nullopt);
  // Tag lines are gathered only from the comments above the first statement, so "late" is missed.
  // "#tags:" without the space is ignored.
  EXPECT_EQ(_extract_snippet_tags("# tags: a, b\n#tags: no\n# tags: c\nquery I\n# tags: late"),
            "a, b, c");
  // The list is rebuilt, so the empty item between the commas disappears and the spacing becomes
  // uniform.
  EXPECT_EQ(_strip_strict_suffixes_in_depends_lines("# depends: a_strict , ,b\nx"),
            "# depends: a, b\nx");
  EXPECT_TRUE(
      _snippet_prefers_non_strict_body("", "/* Formatting not supported for this query */"));
  // The marker counts only in the leading comment lines; after "statement ok", as in the next
  // check, it has no effect.
  EXPECT_TRUE(_snippet_prefers_non_strict_body("# no-strict: casts\nquery I", "query I"));
  EXPECT_FALSE(_snippet_prefers_non_strict_body("statement ok\n# no-strict: late", "query I"));
  EXPECT_EQ(_parse_frontmatter_tag_list(" a ,, two words ,"),
            (std::vector<std::string>{"a", "two words"}));
}

TEST_F(DocsTree, StrictTwinsMergeUnderTheLooseName) {
  write("authored/docs/a.slt", "# x\nquery I\nSELECT 1\n\n# y\nquery I\nSELECT 2\n");
  write("authored/docs/a_strict.slt",
        "# x_strict\n# depends: s_strict\nquery I\nSELECT 1 -- strict\n\n# z_strict\nquery "
        "I\nSELECT 3\n");
  // "x" is in both files and takes the strict body, "y" is only in the loose file and keeps its
  // own, and "z" is only in the strict file and is added last as 003. The "_strict" ending goes
  // from titles and from "depends" lines alike.
  const auto merged = _collect_slt_examples(root_, {});
  EXPECT_EQ(names(merged),
            (std::vector<std::string>{"docs/a.slt#001.x", "docs/a.slt#002.y", "docs/a.slt#003.z"}));
  EXPECT_EQ(merged.entries()[0].content, "# depends: s\nquery I\nSELECT 1 -- strict");
  EXPECT_EQ(merged.entries()[1].content, "query I\nSELECT 2");
  ::setenv("LUMORA_MERGE_STRICT_AND_NOT_STRICT", " OFF ", 1);
  // The value is trimmed and compared without regard to case, so " OFF " switches merging off.
  // Each file then keeps its own names and numbers from 001.
  EXPECT_EQ(names(_collect_slt_examples(root_, {})),
            (std::vector<std::string>{"docs/a.slt#001.x", "docs/a.slt#002.y",
                                      "docs/a_strict.slt#001.x_strict",
                                      "docs/a_strict.slt#002.z_strict"}));
}

TEST_F(DocsTree, LoadsTheTreeAndServesShowDocsRows) {
  write("authored/docs/3-guide/1-intro.md",
        "---\ntags: intro, start\n---\n# Intro\n<script>x</script>text\n");
  write("authored/docs/_drafts/a.md", "draft");
  write("authored/docs/notes.private/b.md", "private");
  write("generated/a.md", "outside the kept subtree");
  write("authored/docs/3-guide/2-joins.slt", "# inner_join\n# tags: joins\nquery I\nSELECT 1\n");
  write("authored/docs/beta.md", "beta page");
  // Six files are written but only the intro page and the one sample count. The drafts, the
  // private directory and the generated page outside the kept subtree are skipped, and "beta" is
  // left out by the argument.
  EXPECT_EQ(load_documentation_to_dict(root_, std::vector<std::string>{"beta"}), 2);
  // The first call yields the installed hook and the second runs it.
  const Value rows = actions::documentation_pages_hook()();
  ASSERT_EQ(rows.as_list().size(), 2u);
  // The sample comes before the page although its display order is higher. [3, 2] comes from the
  // number prefixes of "3-guide" and "2-joins.slt". The title line is not part of the content, but
  // the tags line is.
  EXPECT_EQ(rows.as_list()[0], pycompat::loads(R"({"ID": "docs/3-guide/2-joins.slt#001.inner_join",
                                "NAME": "docs/3-guide/2-joins.slt#001.inner_join", "CATEGORY": "CODE_SAMPLE",
                                "CONTENT": "# tags: joins\nquery I\nSELECT 1", "DISPLAY_ORDER": [3, 2],
                                "TAGS": "joins", "RELATED_TAGS": ""})"));
  // The front matter stays in the content; only the script element and the final newline are gone.
  EXPECT_EQ(rows.as_list()[1].as_dict().find("CONTENT")->as_str(),
            "---\ntags: intro, start\n---\n# Intro\ntext");
  // Code samples are found by their snippet id.
  EXPECT_NE(get_docs_dict().as_dict().find("inner_join"), nullptr);
}

TEST_F(DocsTree, HardChecksRefuseTheWholeLoad) {
  write("authored/docs/a.slt", "# dup\nquery I\nSELECT 1\n");
  write("authored/docs/b.slt", "# dup\nquery I\nSELECT 2\n");
  // Caught by hand because the whole message is compared, including the list of both places that
  // use the id.
  try {
    load_documentation_to_dict(root_);
    FAIL() << "no error";
  } catch (const DuplicateCodeSampleSnippetIdError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Duplicate CODE_SAMPLE snippet ids: each '# snippet_name' must be unique across all "
              "loaded .slt "
              "files (SHOW DOCS / help() / zudave key on snippet id only, not file path). Reuse "
              "setup from "
              "another file via '# depends: setup_snippet', not the same id.\n\n  dup:\n    - "
              "docs/a.slt#001.dup\n    - docs/b.slt#001.dup");
  }
  // A refused load leaves nothing behind, not even the entries that were valid by themselves.
  EXPECT_EQ(docs_dict().as_dict().size(), 0u);
  // With the duplicate gone, the next load can get as far as the tag check.
  fs::remove(root_ / "authored/docs/b.slt");
  // The tag "DUP" collides with the snippet id "dup", so the comparison ignores case.
  write("authored/docs/page.md", "---\ntags: DUP\n---\n");
  EXPECT_THROW(load_documentation_to_dict(root_), SnippetTagCollisionError);
}

TEST(DocsChecks, TagWarningsAreLogged) {
  const Value map = pycompat::loads(R"({
    "docs/a.md": {"NAME": "docs/a.md", "CATEGORY": "DOC_PAGE", "TAGS": "joins"},
    "function_reference/j/joins.md": {"NAME": "function_reference/j/joins.md", "CATEGORY": "DOC_PAGE",
                                      "TAGS": "Joins, JOINS"}})");
  // The capture has to exist before the check runs, since the findings are only logged and not
  // thrown.
  shared::LogCapture capture;
  _validate_loaded_documentation(map);
  const auto overlap = capture.find(
      "Canonical tag \"Joins\" is primary on both a concept page (\"a.md\") and a function page "
      "(\"joins.md\"). "
      "help() will show both sections.");
  EXPECT_EQ(overlap.size(), 1u);
  EXPECT_EQ(capture
                .find("Tag \"Joins\" is the primary tag on page \"joins.md\" but is already the "
                      "primary tag "
                      "on \"a.md\".")
                .size(),
            1u);
  // Positions count from one: in "Joins, JOINS" the first tag is the primary one and gets the
  // message above, and the second is reported as position 2.
  EXPECT_EQ(
      capture
          .find("Remove the tag \"JOINS\" at position 2 in tags on page \"joins.md\" because it is "
                "already the primary tag on \"a.md\" (use related_tags for cross-links).")
          .size(),
      1u);
}

TEST_F(DocsTree, BundledDataIsInstalledWithoutPrivateEntries) {
  // The accessor returns a reference to a process-wide setting, so this assignment redirects the
  // loader until the path is cleared at the end of the test.
  bundled_docs_directory() = root_;
  fs::create_directories(root_ / "data");
  const std::string json =
      R"({"docs/a.md": {"NAME": "docs/a.md", "CATEGORY": "DOC_PAGE", "CONTENT": "a"},
          "docs/x.private/b.md": {"NAME": "docs/x.private/b.md", "CATEGORY": "DOC_PAGE", "CONTENT": "b"}})";
  gzFile file = gzopen((root_ / "data" / "docs_data.json.gz").string().c_str(), "wb");
  gzwrite(file, json.data(), static_cast<unsigned>(json.size()));
  // Closing writes out the remaining compressed data, so it must come before the load.
  gzclose(file);
  // The file holds two entries; the one below "x.private" is not installed or counted.
  EXPECT_EQ(_load_bundled_docs(), 1);
  EXPECT_NE(docs_dict().as_dict().find("docs/a.md"), nullptr);
  bundled_docs_directory().clear();
}

}  // namespace
}  // namespace lumora::registry::docs
