#pragma once
// The documentation registry: the language's documentation pages (Markdown) and code
// samples (the snippets of SLT files) in one process-wide map, one row per document. The
// outer application layer fills it once at start-up (initialize_docs_dict); SHOW DOCS
// lists it, and the conversion of pages to Markdown looks code samples up by snippet id.
//
// A row is a dictionary with, in this order, "NAME", "CATEGORY" ("DOC_PAGE" or
// "CODE_SAMPLE"), "CONTENT", "DISPLAY_ORDER" (a list of integers), "TAGS" and
// "RELATED_TAGS" (comma-separated texts). A page is named by its path under the
// documentation root without its source directory; a code sample by its file's name, "#",
// its position (three digits at least), "." and its snippet name (the snippet id).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pycompat/value.hpp"

namespace lumora::registry::docs {

// --- constants --------------------------------------------------------------------------------

inline constexpr std::string_view DOCS_CACHE_FILE = "build/docs_cache.pkl";
inline constexpr std::string_view DOCS_SOURCE_ROOT = "docs/website";
inline constexpr bool MERGE_STRICT_AND_NOT_STRICT = true;
inline constexpr std::string_view GENERATED_SVELTE_DIR = "generated_svelte/";
inline constexpr std::string_view GENERATED_SVELTE_KEEP_SUBTREE =
    "omrel/syntax_reference/all_functions/";
inline constexpr std::string_view GENERATED_TESTS_FUNCTION_REFERENCE = "function_reference/";
inline constexpr std::string_view AUTHORED_AUDIENCE_DOCS = "docs";
inline constexpr std::string_view AUTHORED_AUDIENCE_TESTS = "tests";
inline constexpr std::string_view LLM_FUNCTION_REFERENCE_PREFIX = "function_reference/";
inline constexpr std::string_view LLM_GENERATED_INDEX_PREFIX = "indexes/0-index_";

// --- records and errors -------------------------------------------------------------------

struct DocEntry {
  std::string name;
  std::string category;
  std::string content;
  std::vector<std::int64_t> display_order{};
  std::string tags{};
  std::string related_tags{};

  // A new row.
  pycompat::Value to_dict() const;
  friend bool operator==(const DocEntry&, const DocEntry&) = default;
};

// Two code samples share one snippet id.
class DuplicateCodeSampleSnippetIdError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A code sample's snippet id equals a page's canonical tag.
class SnippetTagCollisionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A sequence of entries computed when it is first read (a collection reads no file before).
class LazyDocs {
 public:
  explicit LazyDocs(std::function<std::vector<DocEntry>()> produce)
      : produce_(std::move(produce)) {}
  const std::vector<DocEntry>& entries() const;
  auto begin() const { return entries().begin(); }
  auto end() const { return entries().end(); }

 private:
  std::function<std::vector<DocEntry>()> produce_;
  mutable std::optional<std::vector<DocEntry>> entries_;
};

// --- the map and its access ---------------------------------------------------------------

// The process-wide map from NAME to row; one object for the life of the process.
pycompat::Value& docs_dict();
// The rows keyed by snippet id (code samples) or NAME, after the four checks.
pycompat::Value get_docs_dict();
pycompat::Value get_docs_as_list();
// Empties the map and fills it from the sources under the root; the number of rows.
std::int64_t load_documentation_to_dict(
    const std::filesystem::path& root_dir,
    const std::optional<std::vector<std::string>>& skip = std::nullopt,
    bool include_private = false);
// The cache file, then the packed data beside the engine, then the source tree.
std::int64_t initialize_docs_dict();
std::int64_t _load_bundled_docs();
// The directory of the packed data ("docs_data.json.gz" in it); settable for hosts and tests.
std::filesystem::path& bundled_docs_directory();
pycompat::Value build_documentation_dict(
    const std::filesystem::path& root_dir,
    const std::optional<std::vector<std::string>>& skip = std::nullopt,
    bool include_private = false);
// One SHOW DOCS row per entry ("ID" first), in the map's order.
pycompat::Value documentation_show_rows(const pycompat::Value& doc_map);

std::optional<std::string> _code_sample_snippet_id(std::string_view full_name,
                                                   std::optional<std::string_view> category);
std::string _code_sample_source_path(std::string_view full_name);

// --- checks -------------------------------------------------------------------------------

void _validate_loaded_documentation(const pycompat::Value& loaded_docs);
void _validate_unique_code_sample_snippet_ids(const pycompat::Value& loaded_docs);
void _validate_snippet_tag_collisions(const pycompat::Value& loaded_docs);
void _validate_concept_function_tag_overlap(const pycompat::Value& loaded_docs);
void _validate_doc_page_primary_secondary_tags(const pycompat::Value& loaded_docs);
// (canonical tag, "function" or "concept", page name) of a page with tags, else none.
std::optional<std::tuple<std::string, std::string, std::string>> _doc_page_kind_and_canonical_tag(
    const pycompat::Value& params);
std::vector<std::string> _parse_frontmatter_tag_list(std::string_view tags_csv);

// --- display orders -----------------------------------------------------------------------

std::vector<std::int64_t> _extract_display_order(std::string_view rel_path);
std::vector<std::int64_t> _resolve_display_order_for_all_functions(
    std::string_view clean_path, const std::vector<std::int64_t>& display_order);
std::optional<std::pair<std::int64_t, std::int64_t>> _get_registry_display_order(
    std::string_view name_lower);

// --- sources, visibility and site paths -----------------------------------------------------

bool _merge_strict_and_not_strict_enabled();
std::string _strip_source_prefix(std::string_view rel_path);
bool _should_skip_path(const std::filesystem::path& path, const std::filesystem::path& root,
                       const std::set<std::string>& skip_patterns, bool include_private = false);
bool _doc_name_is_private(std::string_view name);
bool _path_segment_is_internal(std::string_view segment);
bool _path_is_llm_authored_root(std::string_view segment);
bool _path_has_private_segment(std::string_view path_str);
bool _path_is_authored_llm_corpus(std::string_view rel_str);
std::string _top_level_doc_segment(std::string_view name);
bool authored_top_level_is_public_website_section(std::string_view segment);
std::string site_relative_doc_path(std::string_view name);
bool doc_name_excluded_from_svelte_site(std::string_view name);
pycompat::Value _strip_private_docs(const pycompat::Value& doc_map);

// --- Markdown pages -------------------------------------------------------------------------

LazyDocs _collect_markdown_docs(const std::filesystem::path& root,
                                const std::set<std::string>& skip_patterns,
                                bool include_private = false, int max_workers = 4);
DocEntry _process_markdown_file(const std::filesystem::path& path,
                                const std::filesystem::path& root);
std::string _remove_script_tags(std::string_view html);
std::string _clean_content(std::string_view content);
std::string _extract_category(std::string_view content);
std::pair<std::string, std::string> _extract_tags(std::string_view content);
std::string _doc_page_basename(std::string_view page_path);

// --- code samples ---------------------------------------------------------------------------

// Snippet name to body, in first-appearance order.
using SnippetMap = std::vector<std::pair<std::string, std::string>>;

LazyDocs _collect_slt_examples(const std::filesystem::path& root,
                               const std::set<std::string>& skip_patterns,
                               bool include_private = false);
LazyDocs _collect_slt_examples_flat(const std::filesystem::path& root,
                                    const std::set<std::string>& skip_patterns,
                                    bool include_private = false);
LazyDocs _collect_slt_examples_merged_strict(const std::filesystem::path& root,
                                             const std::set<std::string>& skip_patterns,
                                             bool include_private = false);
SnippetMap _parse_slt_file(std::string_view content);
SnippetMap _merge_loose_and_strict_snippets(const SnippetMap& loose,
                                            const std::optional<SnippetMap>& strict);
std::string _strip_strict_suffixes_in_depends_lines(std::string_view snippet);
std::string _extract_snippet_tags(std::string_view snippet);
bool _slt_hash_line_is_snippet_preamble(std::string_view line);
bool _snippet_has_no_strict_in_preamble(std::string_view snippet);
bool _snippet_has_formatting_failure_banner(std::string_view snippet);
bool _snippet_prefers_non_strict_body(std::string_view loose_body, std::string_view strict_body);
std::optional<std::string> _slt_loose_path_for_strict_clean_path(std::string_view clean_path);
bool _code_sample_is_unref_source(std::string_view path_part);

}  // namespace lumora::registry::docs
