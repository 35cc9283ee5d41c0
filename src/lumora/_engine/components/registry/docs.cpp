/*
 * Builds the documentation map, a dictionary from document name to row that the whole process
 * shares, and answers queries on it. initialize_docs_dict fills it from the bundled gzip data or,
 * failing that, from the source tree, where .slt files give code samples and .md files give pages.
 * The collectors return LazyDocs, so disk work starts when their entries are first read. Finished
 * rows pass two checks that throw and two that log warnings. Loading clears and refills the shared
 * map in place, so a load must finish before other code walks the map.
 */
#include "lumora/_engine/components/registry/docs.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "lumora/_engine/datamodel/functions/ordering.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "pycompat/json.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"

namespace lumora::registry::docs {

namespace fs = std::filesystem;
using pycompat::Value;

namespace {

const shared::Logger& logger() { return shared::get_logger(); }

// --- patterns, compiled once --------------------------------------------------------------

const pycompat::re::Pattern& pattern(std::string_view text, int flags = 0) {
  return *pycompat::re::compile(text, flags);
}
// The lazy ".*?" ends at the first closing tag, so text between two script blocks survives; DOTALL
// lets a block span lines.
const pycompat::re::Pattern& script_tag_pattern() {
  static const auto& p = pattern(R"(<script\b[^>]*>.*?</script>)", pycompat::re::DOTALL);
  return p;
}
// Group 1 is the text between the two "---" lines. The match must begin at the first character of
// the page, and the lazy group ends at the first line that starts with "---".
const pycompat::re::Pattern& frontmatter_pattern() {
  static const auto& p = pattern("^---\n(.*?)\n---", pycompat::re::DOTALL);
  return p;
}
// Takes one run of non-blank characters: "category: HOW TO" gives "HOW".
const pycompat::re::Pattern& category_pattern() {
  static const auto& p = pattern(R"(category:\s*(\S+))");
  return p;
}
// The line anchor keeps "related_tags: x" from being read as "tags: x"; MULTILINE makes the anchor
// work on lines inside the front matter.
const pycompat::re::Pattern& tags_pattern() {
  static const auto& p = pattern(R"(^tags:\s*(.+)$)", pycompat::re::MULTILINE);
  return p;
}
const pycompat::re::Pattern& related_tags_pattern() {
  static const auto& p = pattern(R"(^related_tags:\s*(.+)$)", pycompat::re::MULTILINE);
  return p;
}
// The dash is required: "010-intro" has the prefix 010, while "2024 notes" has none.
const pycompat::re::Pattern& numeric_prefix_pattern() {
  static const auto& p = pattern(R"(^(\d+)-)");
  return p;
}
const pycompat::re::Pattern& generated_index_page_pattern() {
  static const auto& p = pattern("^indexes/(?:0-index_|index_)");
  return p;
}
// The prefix group includes the blanks after the colon, so a rewritten line keeps its spacing in
// front of the targets.
const pycompat::re::Pattern& depends_line_pattern() {
  static const auto& p = pattern(R"(^(?P<prefix># depends:\s*)(?P<targets>.*)$)");
  return p;
}

// --- small text helpers -------------------------------------------------------------------

std::string trim(std::string_view s) { return std::string(pycompat::strip(s)); }

// Empty parts are kept: "a,,b" gives "a", "", "b", and an empty text gives one empty part. The
// loop runs one step past the last character so that the final part is stored as well.
std::vector<std::string> split_on(std::string_view s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string join_lines(const std::vector<std::string>& lines) {
  return pycompat::join("\n", lines);
}

std::string slashes(std::string_view text) { return pycompat::replace(text, "\\", "/"); }

// The path portion of a NAME: before its first "#", backslashes as "/".
std::string path_portion(std::string_view name) {
  // When there is no "#", find gives npos and min falls back to the full length.
  // "guide/a.slt#001.x" gives "guide/a.slt".
  return slashes(name.substr(0, std::min(name.find('#'), name.size())));
}

// Two of these names end in ".private" and ".skip", which elsewhere mark a path as internal. The
// path checks use this list to exempt them.
bool is_llm_authored_dir(std::string_view segment) {
  return segment == "llms" || segment == "llms.private" || segment == "llms.skip";
}

// Null covers both a missing key and a row that is not a dictionary, so callers need one test.
const Value* row_field(const Value& row, std::string_view key) {
  return row.is_dict() ? row.as_dict().find(key) : nullptr;
}

// The text form of a row's field (Python's str), or the fallback when absent.
std::string field_text(const Value& row, std::string_view key, std::string_view fallback) {
  const Value* v = row_field(row, key);
  if (v == nullptr) return std::string(fallback);
  return v->is_str() ? std::string(v->as_str()) : v->str();
}

// Unlike field_text, a stored none counts as absent here and does not become the text of a none
// value.
std::optional<std::string> category_of(const Value& row) {
  const Value* v = row_field(row, "CATEGORY");
  if (v == nullptr || v->is_none()) return std::nullopt;
  return v->is_str() ? std::string(v->as_str()) : v->str();
}

// The row's own NAME wins over the map key, since the two differ in the map that get_docs_dict
// returns for samples.
std::string row_name(const Value& key, const Value& row) {
  return field_text(row, "NAME", key.is_str() ? std::string(key.as_str()) : key.str());
}

std::optional<std::string> row_snippet_id(const Value& key, const Value& row) {
  const std::optional<std::string> category = category_of(row);
  return _code_sample_snippet_id(
      row_name(key, row), category ? std::optional<std::string_view>(*category) : std::nullopt);
}

std::string quoted_list_line(std::string_view item) { return "    - " + std::string(item); }

// Throws when the file cannot be opened; the collectors catch that per file. Line ends are unified
// because the front matter pattern and the snippet parser look for "\n" alone.
std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Line ends read as line feeds: CRLF pairs and lone carriage returns.
  std::string raw = buffer.str();
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text += '\n';
      // Skips the second half of a CRLF pair, so that "a\r\nb" gives one line feed and no blank
      // line appears. Blank lines matter: two in a row close a snippet.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  return text;
}

// The files below a directory whose names end with the suffix, in a fixed (sorted) order.
std::vector<fs::path> files_below(const fs::path& dir, std::string_view suffix) {
  std::vector<fs::path> found;
  std::error_code ec;
  // Errors land in ec and do not throw. A directory that cannot be listed ends the walk, and the
  // files found before it are kept.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && name.size() >= suffix.size() && name.ends_with(suffix))
      found.push_back(it->path());
  }
  // The file system gives no fixed listing order. Sorting makes the order of the map, and which of
  // two equal names comes last, the same on each load.
  std::sort(found.begin(), found.end());
  return found;
}

// Works on the text of the paths without touching the disk, and returns "/" separators on every
// platform, which the prefix checks below rely on.
std::string relative_text(const fs::path& path, const fs::path& root) {
  return path.lexically_relative(root).generic_string();
}

// The display order of a clean path: its numeric prefixes, else the registry pair.
std::vector<std::int64_t> display_order_of(std::string_view clean_path) {
  return _resolve_display_order_for_all_functions(clean_path, _extract_display_order(clean_path));
}

Value int_list(const std::vector<std::int64_t>& values) {
  Value list = Value::list();
  for (std::int64_t v : values) list.as_list().append(Value(v));
  return list;
}

// The code-sample documents of one path portion, positions from 1.
void append_samples(std::vector<DocEntry>& out, const std::string& path_portion_text,
                    const SnippetMap& snippets, const std::vector<std::int64_t>& display_order) {
  std::int64_t position = 0;
  for (const auto& [name, body] : snippets) {
    ++position;
    // Pads the position to three digits, 7 to "007", because _code_sample_snippet_id expects three
    // digits after the "#". The third snippet "join" of guide/a.slt becomes
    // "guide/a.slt#003.join".
    std::string number = std::to_string(position);
    if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
    out.push_back(DocEntry{.name = path_portion_text + "#" + number + "." + name,
                           .category = "CODE_SAMPLE",
                           .content = body,
                           .display_order = display_order,
                           .tags = _extract_snippet_tags(body)});
  }
}

// One sample file read: its clean path, display order and snippets; none when it is skipped.
struct SampleFile {
  fs::path path;
  // The path below the root without its source directory. Files from different source directories
  // can share it.
  std::string clean_path;
  std::vector<std::int64_t> display_order;
  SnippetMap snippets;
};

// Reads the sample files for both collectors, the flat and the merged one, so both see the same
// files in the same order.
std::vector<SampleFile> read_sample_files(const fs::path& root,
                                          const std::set<std::string>& skip_patterns,
                                          bool include_private) {
  std::vector<SampleFile> files;
  // The order sets precedence: when two files share a clean path, the merged collector keeps the
  // later one, so a file under "generated" replaces one under "authored".
  for (const char* dir : {"authored", "generated_tests", "generated"}) {
    const fs::path source = root / dir;
    std::error_code ec;
    if (!fs::exists(source, ec)) continue;
    for (const fs::path& path : files_below(source, ".slt")) {
      if (_should_skip_path(path, root, skip_patterns, include_private)) continue;
      // The try covers one file, so a file that fails to read or parse is logged and the rest
      // still load.
      try {
        SampleFile file{.path = path,
                        .clean_path = _strip_source_prefix(relative_text(path, root))};
        file.display_order = display_order_of(file.clean_path);
        file.snippets = _parse_slt_file(read_text_file(path));
        files.push_back(std::move(file));
      } catch (const std::exception& error) {
        logger().warning("Skipping malformed SLT file",
                         {{"path", path.string()}, {"error", error.what()}});
      }
    }
  }
  return files;
}

// A linear search, as the snippets are kept as a list of pairs in file order. The pointer refers
// into the map and is valid until the map changes.
const SnippetMap::value_type* find_snippet(const SnippetMap& map, std::string_view name) {
  for (const auto& entry : map) {
    if (entry.first == name) return &entry;
  }
  return nullptr;
}

// Behaves like a dictionary that remembers insertion order: a repeated name keeps its first
// position and takes the last body. Positions matter because append_samples numbers snippets by
// them.
void set_snippet(SnippetMap& map, std::string name, std::string body) {
  for (auto& entry : map) {
    if (entry.first == name) {
      entry.second = std::move(body);
      return;
    }
  }
  map.emplace_back(std::move(name), std::move(body));
}

}  // namespace

// --- records --------------------------------------------------------------------------------

Value DocEntry::to_dict() const {
  Value row = Value::dict();
  auto& d = row.as_dict();
  d.set(Value("NAME"), Value(name));
  d.set(Value("CATEGORY"), Value(category));
  d.set(Value("CONTENT"), Value(content));
  d.set(Value("DISPLAY_ORDER"), int_list(display_order));
  d.set(Value("TAGS"), Value(tags));
  d.set(Value("RELATED_TAGS"), Value(related_tags));
  return row;
}

// Runs the producer on the first call and keeps its result, so later calls do not read the disk
// again. If the producer throws, nothing is kept and the next call starts over. The reference
// lives as long as this object.
const std::vector<DocEntry>& LazyDocs::entries() const {
  if (!entries_) entries_ = produce_();
  return *entries_;
}

// --- the map and its access -----------------------------------------------------------------

Value& docs_dict() {
  // Created on the first call and kept until the process ends; callers get a reference, so their
  // changes are seen by everyone.
  static Value map = Value::dict();
  return map;
}

// Gives the name part of a sample: "guide/a.slt#001.create_user" with CODE_SAMPLE gives
// "create_user". None comes back for another or no category, for a name without "#", and when the
// "#" is not followed by three ASCII digits and one more character.
std::optional<std::string> _code_sample_snippet_id(std::string_view full_name,
                                                   std::optional<std::string_view> category) {
  if (category != std::optional<std::string_view>("CODE_SAMPLE")) return std::nullopt;
  const std::size_t hash = full_name.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const std::string_view rest = full_name.substr(hash + 1);
  if (rest.size() < 4) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
  }
  // Drops four characters, the three digits and the separator after them. With nothing behind the
  // separator the id is an empty text, not none.
  return std::string(rest.substr(4));
}

std::string _code_sample_source_path(std::string_view full_name) { return path_portion(full_name); }

Value get_docs_dict() {
  // Must come before the rekeying below: it throws when two samples share a snippet id, and
  // otherwise the later one would silently replace the earlier. The checks that warn also run, and
  // log, on each call.
  _validate_loaded_documentation(docs_dict());
  Value result = Value::dict();
  for (const auto& [key, row] : docs_dict().as_dict()) {
    const std::optional<std::string> id = row_snippet_id(key, row);
    // Samples are keyed by snippet id and other rows by name. The row itself is unchanged, so its
    // NAME still holds the full path form.
    result.as_dict().set(Value(id ? *id : row_name(key, row)), row);
  }
  return result;
}

// Gives the rows in map order and, unlike get_docs_dict, does not run the checks.
Value get_docs_as_list() {
  Value list = Value::list();
  for (const auto& [key, row] : docs_dict().as_dict()) list.as_list().append(row);
  return list;
}

Value build_documentation_dict(const fs::path& root_dir,
                               const std::optional<std::vector<std::string>>& skip,
                               bool include_private) {
  // An absent skip list means the same as an empty one.
  const std::set<std::string> skip_set =
      skip ? std::set<std::string>(skip->begin(), skip->end()) : std::set<std::string>{};
  Value map = Value::dict();
  for (const DocEntry& entry : _collect_slt_examples(root_dir, skip_set, include_private))
    map.as_dict().set(Value(entry.name), entry.to_dict());
  for (const DocEntry& entry : _collect_markdown_docs(root_dir, skip_set, include_private))
    map.as_dict().set(Value(entry.name), entry.to_dict());
  // Checked before it is returned, so a map with duplicate snippet ids or with a tag collision
  // never reaches the caller.
  _validate_loaded_documentation(map);
  return map;
}

std::int64_t load_documentation_to_dict(const fs::path& root_dir,
                                        const std::optional<std::vector<std::string>>& skip,
                                        bool include_private) {
  // The old rows go first. If building throws, the shared map stays empty and does not keep the
  // previous documentation.
  docs_dict().as_dict().clear();
  const Value built = build_documentation_dict(root_dir, skip, include_private);
  for (const auto& [name, row] : built.as_dict()) docs_dict().as_dict().set(name, row);
  return static_cast<std::int64_t>(docs_dict().as_dict().size());
}

// Returns a writable reference: the host program sets the directory before the documentation is
// loaded. While it is empty, _load_bundled_docs reports 0.
fs::path& bundled_docs_directory() {
  static fs::path dir;
  return dir;
}

namespace {

// The whole text of a gzip file.
std::string read_gzip_text(const fs::path& path) {
  gzFile file = gzopen(path.string().c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path.string());
  // Closes the file on each way out, including the throw in the loop.
  std::unique_ptr<gzFile_s, int (*)(gzFile)> guard(file, gzclose);
  std::string text;
  char buffer[1 << 15];
  for (;;) {
    // A negative result is a read or data error, and 0 is the end of the data. zlib passes a file
    // without a gzip header through unchanged, so plain JSON under this name is read too.
    const int n = gzread(file, buffer, sizeof buffer);
    if (n < 0) throw std::runtime_error("not a gzip stream: " + path.string());
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Filters before it clears, so private rows never enter the shared map, and a map that cannot be
// filtered leaves the old rows in place. The checks run last, on the rows already installed.
void install_map(const Value& map) {
  const Value kept = _strip_private_docs(map);
  docs_dict().as_dict().clear();
  for (const auto& [name, row] : kept.as_dict()) docs_dict().as_dict().set(name, row);
  _validate_loaded_documentation(docs_dict());
}

}  // namespace

// Returns 0 when no directory is set or the file does not exist, which tells the caller to try the
// next source. A file that exists but cannot be read or is not a JSON object throws.
std::int64_t _load_bundled_docs() {
  if (bundled_docs_directory().empty()) return 0;
  const fs::path path = bundled_docs_directory() / "data" / "docs_data.json.gz";
  std::error_code ec;
  if (!fs::exists(path, ec)) return 0;
  const Value map = pycompat::loads(read_gzip_text(path));
  if (!map.is_dict())
    throw pycompat::TypeError("the packed documentation data must be a JSON object");
  install_map(map);
  // Counted after the private rows are gone, so data holding nothing but private rows counts 0 and
  // sends initialize_docs_dict on to the source tree.
  const std::int64_t count = static_cast<std::int64_t>(docs_dict().as_dict().size());
  logger().info("Loaded " + std::to_string(count) + " docs from bundled data");
  return count;
}

// Tries the sources in a fixed order and returns the number of rows. If the cache file exists, the
// load stops there with a logged error and 0, and neither the bundled data nor the source tree is
// tried. Errors other than the two rethrown below also end as a log entry and 0, so missing
// documentation does not stop the caller.
std::int64_t initialize_docs_dict() {
  try {
    std::error_code ec;
    if (fs::exists(fs::path(DOCS_CACHE_FILE), ec)) {
      // The cache is written by the documentation build in a serialisation this engine
      // does not read; it is reported and the request goes on without documentation.
      throw std::runtime_error("the documentation cache " + std::string(DOCS_CACHE_FILE) +
                               " is not in a format this engine reads");
    }
    // A count of 0 means there was nothing usable in the bundle, so the source tree is tried next.
    if (const std::int64_t count = _load_bundled_docs(); count > 0) return count;
    const fs::path root(DOCS_SOURCE_ROOT);
    if (!fs::exists(root, ec)) {
      logger().warning("Documentation directory " + root.string() + " does not exist");
      return 0;
    }
    return load_documentation_to_dict(root, std::nullopt, false);
  } catch (const DuplicateCodeSampleSnippetIdError&) {
    // These two report conflicts that an author has to resolve in the documents, so they reach the
    // caller. Their handlers stand before the general one, which would turn them into a log entry.
    throw;
  } catch (const SnippetTagCollisionError&) {
    throw;
  } catch (const std::exception& error) {
    logger().error(std::string("Error initializing docs dictionary: ") + error.what());
    return 0;
  }
}

// Turns a map into rows with a fixed set of fields, in map order. A row that is not a dictionary
// throws.
Value documentation_show_rows(const Value& doc_map) {
  Value rows = Value::list();
  for (const auto& [key, row] : doc_map.as_dict()) {
    if (!row.is_dict()) throw pycompat::TypeError("a documentation row must be a dictionary");
    const std::string name = row_name(key, row);
    const Value* stored = row_field(row, "DISPLAY_ORDER");
    // A missing order, or one that is not a list, counts as empty and takes the registry lookup
    // below; a stored order that is not empty is kept.
    Value order = stored != nullptr && stored->is_list() ? *stored : Value::list();
    if (order.as_list().size() == 0) {
      const std::vector<std::int64_t> resolved = _resolve_display_order_for_all_functions(name, {});
      if (!resolved.empty()) order = int_list(resolved);
    }
    // Copies a field as it is stored. The fallback applies to a missing key alone, so a stored
    // none stays none.
    const auto copied = [&](std::string_view field, Value fallback) {
      const Value* v = row_field(row, field);
      return v != nullptr ? *v : fallback;
    };
    Value out = Value::dict();
    auto& d = out.as_dict();
    // The key of the map passed in. For the map of get_docs_dict this is the snippet id of a
    // sample, while NAME stays the full name.
    d.set(Value("ID"), key);
    d.set(Value("NAME"), Value(name));
    d.set(Value("CATEGORY"), copied("CATEGORY", Value()));
    d.set(Value("CONTENT"), copied("CONTENT", Value()));
    d.set(Value("DISPLAY_ORDER"), order);
    d.set(Value("TAGS"), copied("TAGS", Value("")));
    d.set(Value("RELATED_TAGS"), copied("RELATED_TAGS", Value("")));
    rows.as_list().append(std::move(out));
  }
  return rows;
}

// --- checks ---------------------------------------------------------------------------------

void _validate_loaded_documentation(const Value& loaded_docs) {
  // The two checks that throw come first; when one does, the later checks do not run and their
  // warnings are not logged.
  _validate_unique_code_sample_snippet_ids(loaded_docs);
  _validate_snippet_tag_collisions(loaded_docs);
  _validate_concept_function_tag_overlap(loaded_docs);
  _validate_doc_page_primary_secondary_tags(loaded_docs);
}

// Groups the full names under each snippet id, then reports every id with two or more in one
// error, so that an author sees the conflicts together. The map sorts the ids and the names are
// sorted below, which keeps the message stable.
void _validate_unique_code_sample_snippet_ids(const Value& loaded_docs) {
  std::map<std::string, std::vector<std::string>> by_snippet_id;
  for (const auto& [key, row] : loaded_docs.as_dict()) {
    if (const auto id = row_snippet_id(key, row)) by_snippet_id[*id].push_back(row_name(key, row));
  }
  std::vector<std::string> lines;
  for (auto& [id, names] : by_snippet_id) {
    if (names.size() < 2) continue;
    // The heading and its blank line go in once, at the first duplicate. An empty list at the end
    // therefore means there were none.
    if (lines.empty()) {
      lines = {
          "Duplicate CODE_SAMPLE snippet ids: each '# snippet_name' must be unique across all "
          "loaded .slt files (SHOW DOCS / help() / zudave key on snippet id only, not file "
          "path). Reuse setup from another file via '# depends: setup_snippet', not the same id.",
          ""};
    }
    lines.push_back("  " + id + ":");
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) lines.push_back(quoted_list_line(name));
  }
  if (!lines.empty()) throw DuplicateCodeSampleSnippetIdError(join_lines(lines));
}

// Gives the first tag of a page, its kind and its name. The first tag is the canonical one, so the
// order in the tags line matters. Rows that are not DOC_PAGE and pages without tags give none.
std::optional<std::tuple<std::string, std::string, std::string>> _doc_page_kind_and_canonical_tag(
    const Value& params) {
  if (category_of(params) != std::optional<std::string>("DOC_PAGE")) return std::nullopt;
  const std::vector<std::string> tag_list =
      _parse_frontmatter_tag_list(field_text(params, "TAGS", ""));
  if (tag_list.empty()) return std::nullopt;
  const std::string page_name = field_text(params, "NAME", "");
  // The prefix may stand anywhere in the name, so names that still carry a leading directory are
  // recognised as function pages.
  const std::string kind =
      slashes(page_name).find(LLM_FUNCTION_REFERENCE_PREFIX) != std::string::npos ? "function"
                                                                                  : "concept";
  return std::make_tuple(tag_list.front(), kind, page_name);
}

void _validate_snippet_tag_collisions(const Value& loaded_docs) {
  // Collects the tags of all pages before looking at samples. One pass would not do, as
  // build_documentation_dict puts the samples ahead of the pages.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> canonical_tags;
  for (const auto& [key, row] : loaded_docs.as_dict()) {
    if (const auto page = _doc_page_kind_and_canonical_tag(row)) {
      const auto& [tag, kind, page_name] = *page;
      canonical_tags[pycompat::lower(tag)].emplace_back(kind, page_name);
    }
  }
  struct Collision {
    std::string id;
    std::vector<std::pair<std::string, std::string>> owners;
    std::string sample;
  };
  std::vector<Collision> collisions;
  for (const auto& [key, row] : loaded_docs.as_dict()) {
    const auto id = row_snippet_id(key, row);
    if (!id) continue;
    // Compared in lower case: the sample "Array_Agg" collides with a page whose first tag is
    // "array_agg".
    auto it = canonical_tags.find(pycompat::lower(*id));
    if (it != canonical_tags.end()) collisions.push_back({*id, it->second, row_name(key, row)});
  }
  if (collisions.empty()) return;
  // Ids that differ in case alone compare equal here, and the stable sort keeps them in map order.
  std::stable_sort(collisions.begin(), collisions.end(),
                   [](const Collision& a, const Collision& b) {
                     return pycompat::lower(a.id) < pycompat::lower(b.id);
                   });
  std::vector<std::string> lines = {
      "CODE_SAMPLE snippet id collides with a DOC_PAGE canonical tag: rename the '# snippet_name' "
      "line or change the page's primary tags: entry. help() keys on both the tag and the snippet "
      "id.",
      ""};
  for (Collision& c : collisions) {
    lines.push_back("  " + c.id + ":");
    std::sort(c.owners.begin(), c.owners.end());
    for (const auto& [kind, page] : c.owners)
      lines.push_back(quoted_list_line(kind + " tag on " + _doc_page_basename(page)));
    lines.push_back(quoted_list_line("snippet " + c.sample));
  }
  throw SnippetTagCollisionError(join_lines(lines));
}

void _validate_concept_function_tag_overlap(const Value& loaded_docs) {
  // Lower-case tag to page kind to the first page of that kind. There are two kinds, so an entry
  // holds at most two pages.
  std::map<std::string, std::map<std::string, std::string>> by_tag;
  for (const auto& [key, row] : loaded_docs.as_dict()) {
    const auto page = _doc_page_kind_and_canonical_tag(row);
    if (!page) continue;
    const auto& [tag, kind, page_name] = *page;
    auto& entry = by_tag[pycompat::lower(tag)];
    if (entry.empty()) {
      entry[kind] = page_name;
      continue;
    }
    // A second page of the same kind is passed over here;
    // _validate_doc_page_primary_secondary_tags reports that case. It also limits the warning to
    // one per tag.
    if (entry.contains(kind)) continue;
    // The entry holds exactly one page at this point, and it is of the other kind, so begin() is
    // that page.
    const auto& [other_kind, other_page] = *entry.begin();
    const std::string& concept_page = kind == "concept" ? page_name : other_page;
    const std::string& function_page = kind == "function" ? page_name : other_page;
    logger().warning(
        "Canonical tag \"" + tag + "\" is primary on both a " + other_kind + " page (\"" +
            _doc_page_basename(other_page) + "\") and a " + kind + " page (\"" +
            _doc_page_basename(page_name) + "\"). help() will show both sections.",
        {{"canonical_tag", tag}, {"concept_page", concept_page}, {"function_page", function_page}});
    entry[kind] = page_name;
  }
}

// Two passes: the first settles which page owns each primary tag, the second looks for those tags
// in later positions on pages. The second needs the finished table, since an owner may come after
// the page that repeats its tag. Findings are logged and nothing is thrown.
void _validate_doc_page_primary_secondary_tags(const Value& loaded_docs) {
  std::map<std::string, std::string> primary_owner;
  for (const auto& [key, row] : loaded_docs.as_dict()) {
    if (category_of(row) != std::optional<std::string>("DOC_PAGE")) continue;
    const std::vector<std::string> tag_list =
        _parse_frontmatter_tag_list(field_text(row, "TAGS", ""));
    if (tag_list.empty()) continue;
    const std::string primary_key = pycompat::lower(tag_list.front());
    const std::string page_name = field_text(row, "NAME", "");
    auto it = primary_owner.find(primary_key);
    // The same page name met again under another key is no conflict.
    if (it != primary_owner.end() && it->second != page_name) {
      logger().warning(
          "Tag \"" + tag_list.front() + "\" is the primary tag on page \"" +
              _doc_page_basename(page_name) + "\" but is already the primary tag on \"" +
              _doc_page_basename(it->second) + "\".",
          {{"canonical_tag", tag_list.front()}, {"page", page_name}, {"other_page", it->second}});
      // The first page in map order stays the owner, so the second pass names that one in its
      // warnings.
      continue;
    }
    primary_owner[primary_key] = page_name;
  }
  for (const auto& [key, row] : loaded_docs.as_dict()) {
    if (category_of(row) != std::optional<std::string>("DOC_PAGE")) continue;
    const std::vector<std::string> tag_list =
        _parse_frontmatter_tag_list(field_text(row, "TAGS", ""));
    if (tag_list.size() < 2) continue;
    const std::string page_name = field_text(row, "NAME", "");
    const std::string page_label = _doc_page_basename(page_name);
    for (std::size_t i = 1; i < tag_list.size(); ++i) {
      // The page itself may be the owner: if it owns "join", the list "join, sql, JOIN" gives a
      // warning for the third tag.
      auto owner = primary_owner.find(pycompat::lower(tag_list[i]));
      if (owner == primary_owner.end()) continue;
      // Positions count from 1 for the reader, so index 1 is reported as position 2.
      const long position = static_cast<long>(i + 1);
      logger().warning("Remove the tag \"" + tag_list[i] + "\" at position " +
                           std::to_string(position) + " in tags on page \"" + page_label +
                           "\" because it is already the primary tag on \"" +
                           _doc_page_basename(owner->second) +
                           "\" (use related_tags for cross-links).",
                       {{"page", page_name},
                        {"alias_tag", tag_list[i]},
                        {"position", position},
                        {"canonical_page", owner->second}});
    }
  }
}

// "a, , b" gives "a" and "b". Order and case are kept: the first tag is the canonical one, and
// callers lower the case when they compare.
std::vector<std::string> _parse_frontmatter_tag_list(std::string_view tags_csv) {
  std::vector<std::string> tags;
  if (pycompat::strip(tags_csv).empty()) return tags;
  for (const std::string& part : split_on(tags_csv, ',')) {
    std::string tag = trim(part);
    if (!tag.empty()) tags.push_back(std::move(tag));
  }
  return tags;
}

// --- display orders -------------------------------------------------------------------------

std::vector<std::int64_t> _extract_display_order(std::string_view rel_path) {
  // Collects one number per path component that starts with digits and a dash.
  // "010-guide/020-join.md" gives 10 and 20; "guide/020-join.md" gives 20 alone, as components
  // without a prefix add nothing.
  std::vector<std::int64_t> order;
  for (const std::string& component : split_on(rel_path, '/')) {
    const std::size_t dot = component.rfind('.');
    const std::string kept = dot == std::string::npos ? component : component.substr(0, dot);
    if (auto m = numeric_prefix_pattern().match(kept)) {
      try {
        // Leading zeros vanish, so 010 is 10. A number too large for 64 bits throws as well and is
        // left out.
        order.push_back(std::stoll(std::string(m->group_text(1))));
      } catch (const std::exception&) {
        // Digits outside ASCII carry no ordering here.
      }
    }
  }
  return order;
}

namespace {

using DisplayOrderMap = std::map<std::string, std::pair<std::int64_t, std::int64_t>, std::less<>>;

// Built once, on the first call. The Markdown workers may reach it at the same time;
// initialisation of a local static lets one of them build the map while the others wait.
const DisplayOrderMap& registry_display_orders() {
  static const DisplayOrderMap orders = [] {
    DisplayOrderMap built;
    try {
      // First the order of the category, then the order inside it. A missing category counts as
      // the default enum value and a missing order as 0.
      const auto pair_of = [](const auto& config) {
        return std::pair<std::int64_t, std::int64_t>(
            datamodel::get_member_display_order(
                config.category.value_or(shared::FunctionCategoryEnum{})),
            config.doc && config.doc->display_order ? *config.doc->display_order : 0);
      };
      for (const auto& [name, config] : *datamodel::get_function_registry()->get_all_functions()) {
        if (config) built[pycompat::lower(name)] = pair_of(*config);
      }
      // Operators come after functions, so an operator with the same lower-case name replaces the
      // function's pair.
      for (const auto& [name, config] : *datamodel::get_global_function_registry().operators()) {
        if (!config) continue;
        const std::string key = pycompat::lower(name);
        const auto pair = pair_of(*config);
        built[key] = pair;
        const std::string display = pycompat::lower(
            config->display_name && !config->display_name->empty() ? *config->display_name : name);
        // An operator can be found by its registered name and by its display name. An empty
        // display name falls back to the registered one and adds nothing.
        if (display != key) built[display] = pair;
      }
    } catch (const std::exception& error) {
      logger().warning("Could not build registry display order cache", {{"error", error.what()}});
      // A half-filled map would order some functions and not others. The empty map is kept for the
      // rest of the process, so later lookups find nothing.
      built.clear();
    }
    return built;
  }();
  return orders;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> _get_registry_display_order(
    std::string_view name_lower) {
  // The keys are lower case and the lookup does not convert, so a name in upper case is not found.
  // An unknown name gives none.
  const DisplayOrderMap& orders = registry_display_orders();
  auto it = orders.find(name_lower);
  if (it == orders.end()) return std::nullopt;
  return it->second;
}

std::vector<std::int64_t> _resolve_display_order_for_all_functions(
    std::string_view clean_path, const std::vector<std::int64_t>& display_order) {
  // Numeric prefixes in the path win; the registry is asked when there are none.
  if (!display_order.empty()) return display_order;
  const std::vector<std::string> components = split_on(clean_path, '/');
  const auto as_order = [](const std::pair<std::int64_t, std::int64_t>& pair) {
    return std::vector<std::int64_t>{pair.first, pair.second};
  };
  if (clean_path.find(GENERATED_SVELTE_KEEP_SUBTREE) != std::string_view::npos) {
    auto it = std::find(components.begin(), components.end(), "all_functions");
    // More than two components from "all_functions" to the end means that it + 2 exists. In
    // "all_functions/math/abs/page.md" that component is "abs".
    if (it != components.end() && components.end() - it > 2) {
      if (auto pair = _get_registry_display_order(*(it + 2))) return as_order(*pair);
    }
  }
  if (clean_path.starts_with(GENERATED_TESTS_FUNCTION_REFERENCE) && components.size() >= 3) {
    if (auto pair = _get_registry_display_order(components[2])) return as_order(*pair);
  }
  // The order is empty here, which tells the caller that neither source had one.
  return display_order;
}

// --- sources, visibility and site paths -----------------------------------------------------

bool _merge_strict_and_not_strict_enabled() {
  // The variable overrides the built-in default when it holds one of the listed words, after
  // trimming and lowering: " ON " counts as on. Unset, empty or another word leaves the default.
  const char* raw = std::getenv("LUMORA_MERGE_STRICT_AND_NOT_STRICT");
  const std::string value = pycompat::lower(trim(raw != nullptr ? raw : ""));
  if (value == "1" || value == "true" || value == "yes" || value == "on") return true;
  if (value == "0" || value == "false" || value == "no" || value == "off") return false;
  return MERGE_STRICT_AND_NOT_STRICT;
}

std::string _strip_source_prefix(std::string_view rel_path) {
  // Removes one prefix at most. The slash in each keeps "generated/" from matching
  // "generated_tests/x", so the order of the list does not matter. "authored/guide/a.md" becomes
  // "guide/a.md".
  for (std::string_view prefix :
       {"authored/", "generated_svelte/", "generated_llms/", "generated_tests/", "generated/"}) {
    if (rel_path.starts_with(prefix)) return std::string(rel_path.substr(prefix.size()));
  }
  return std::string(rel_path);
}

bool _path_segment_is_internal(std::string_view segment) {
  // Looks at the end of one path segment: "notes.private" is internal, "notes.private.md" is not.
  return segment.ends_with(".private") || segment.ends_with(".skip");
}

bool _path_is_llm_authored_root(std::string_view segment) { return is_llm_authored_dir(segment); }

// True for "guide/x.skip/a.md" and false for "authored/llms.private/a.md", whose marked segment is
// one of the exempt directory names.
bool _path_has_private_segment(std::string_view path_str) {
  for (const std::string& segment : split_on(path_str, '/')) {
    if (_path_segment_is_internal(segment) && !_path_is_llm_authored_root(segment)) return true;
  }
  return false;
}

bool _path_is_authored_llm_corpus(std::string_view rel_str) {
  for (std::string_view dir : {"llms", "llms.private", "llms.skip"}) {
    if (rel_str.starts_with("authored/" + std::string(dir) + "/")) return true;
  }
  return false;
}

bool _should_skip_path(const fs::path& path, const fs::path& root,
                       const std::set<std::string>& skip_patterns,
                       bool /*include_private: internal sources are always skipped*/) {
  // True means the file is left out. The tests run on the path with its source directory still in
  // front, unlike the names in the finished map.
  const std::string rel = relative_text(path, root);
  for (const std::string& segment : split_on(rel, '/')) {
    // Applies to directories and to file names, so "_draft.md" is left out as well as everything
    // below "_old".
    if (segment.starts_with("_")) return true;
  }
  if (_path_has_private_segment(rel)) return true;
  if (rel.starts_with(GENERATED_SVELTE_DIR) &&
      rel.find(GENERATED_SVELTE_KEEP_SUBTREE) == std::string::npos)
    return true;
  if (rel.starts_with("generated/") && rel.find(GENERATED_SVELTE_KEEP_SUBTREE) == std::string::npos)
    return true;
  // A skip pattern is plain text that may occur anywhere in the relative path; it is not a
  // wildcard expression.
  return std::any_of(skip_patterns.begin(), skip_patterns.end(),
                     [&](const std::string& p) { return rel.find(p) != std::string::npos; });
}

bool _doc_name_is_private(std::string_view name) {
  const std::string path = path_portion(name);
  // The exemptions come first, so a name under these prefixes is public even if a later segment
  // ends in ".private". The name is expected without its source directory.
  if (path.starts_with(LLM_FUNCTION_REFERENCE_PREFIX) ||
      path.starts_with(LLM_GENERATED_INDEX_PREFIX))
    return false;
  for (std::string_view dir : {"llms/", "llms.private/", "llms.skip/"}) {
    if (path.starts_with(dir)) return false;
  }
  return _path_has_private_segment(path);
}

std::string _top_level_doc_segment(std::string_view name) {
  const std::string path = path_portion(name);
  // A path without "/" is its own top segment.
  return path.substr(0, std::min(path.find('/'), path.size()));
}

bool authored_top_level_is_public_website_section(std::string_view segment) {
  return segment == AUTHORED_AUDIENCE_DOCS;
}

std::string site_relative_doc_path(std::string_view name) {
  const std::string path = path_portion(name);
  return path.starts_with("docs/") ? path.substr(5) : path;
}

// The tests run from specific to general, and the first that applies decides. Private names are
// out, function references stay when they are .slt samples, generated index pages are out, "omrel"
// stays, and of the remaining sections only the public one does.
bool doc_name_excluded_from_svelte_site(std::string_view name) {
  // Cuts the "#001.name" part, so that the test for ".slt" below also works for the full name of a
  // sample.
  const std::string path = path_portion(name);
  if (_doc_name_is_private(path)) return true;
  if (path.starts_with(LLM_FUNCTION_REFERENCE_PREFIX)) return !path.ends_with(".slt");
  if (generated_index_page_pattern().match(path)) return true;
  const std::string top = _top_level_doc_segment(path);
  if (top == "omrel") return false;
  return !authored_top_level_is_public_website_section(top);
}

Value _strip_private_docs(const Value& doc_map) {
  if (!doc_map.is_dict()) throw pycompat::TypeError("the documentation data must be a map");
  Value kept = Value::dict();
  for (const auto& [key, row] : doc_map.as_dict()) {
    // Decided by the map key and not by the row's NAME, so the map must be keyed by full names and
    // not by snippet ids. The input map is left as it was.
    const std::string name = key.is_str() ? std::string(key.as_str()) : key.str();
    if (!_doc_name_is_private(name)) kept.as_dict().set(key, row);
  }
  return kept;
}

// --- Markdown pages -------------------------------------------------------------------------

std::string _remove_script_tags(std::string_view html) {
  return script_tag_pattern().sub("", html);
}

// Removes script blocks and outer blanks; the front matter stays in the content.
std::string _clean_content(std::string_view content) { return trim(_remove_script_tags(content)); }

std::string _extract_category(std::string_view content) {
  // Looks for the category inside the front matter alone, so the same words in the page text have
  // no effect. Without front matter or a category line the page is a DOC_PAGE.
  if (auto front = frontmatter_pattern().match(content)) {
    if (auto m = category_pattern().search(front->group_text(1)))
      return std::string(m->group_text(1));
  }
  return "DOC_PAGE";
}

// Gives the tags and the related tags, each empty when its line is missing. They are kept apart
// because the checks read the first list alone.
std::pair<std::string, std::string> _extract_tags(std::string_view content) {
  std::pair<std::string, std::string> tags;
  if (auto front = frontmatter_pattern().match(content)) {
    const std::string body(front->group_text(1));
    if (auto m = tags_pattern().search(body)) tags.first = trim(m->group_text(1));
    if (auto m = related_tags_pattern().search(body)) tags.second = trim(m->group_text(1));
  }
  return tags;
}

// Walks back to the last usable segment: "guide/join/" gives "join". A path with none, such as
// "/", is returned whole.
std::string _doc_page_basename(std::string_view page_path) {
  const std::vector<std::string> parts = split_on(page_path, '/');
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!it->empty() && *it != ".") return *it;
  }
  return std::string(page_path);
}

DocEntry _process_markdown_file(const fs::path& path, const fs::path& root) {
  const std::string text = read_text_file(path);
  const std::string name = _strip_source_prefix(relative_text(path, root));
  // Tags and category are read from the raw text, because the front matter pattern needs the
  // page's first character.
  auto [tags, related] = _extract_tags(text);
  return DocEntry{.name = name,
                  .category = _extract_category(text),
                  .content = _clean_content(text),
                  .display_order = display_order_of(name),
                  .tags = std::move(tags),
                  .related_tags = std::move(related)};
}

LazyDocs _collect_markdown_docs(const fs::path& root, const std::set<std::string>& skip_patterns,
                                bool include_private, int max_workers) {
  // The arguments are captured by value: the work runs at the first call of entries(), when the
  // caller's originals may be gone.
  return LazyDocs([root, skip_patterns, include_private, max_workers] {
    std::vector<fs::path> paths;
    for (const char* dir : {"authored", "generated_svelte", "generated_llms", "generated"}) {
      std::error_code ec;
      if (!fs::exists(root / dir, ec)) continue;
      for (const fs::path& path : files_below(root / dir, ".md")) {
        if (!_should_skip_path(path, root, skip_patterns, include_private)) paths.push_back(path);
      }
    }
    // Pages are parsed on a few worker threads and handed out in listing order, so that the
    // map has the same order on every load.
    std::vector<std::optional<DocEntry>> parsed(paths.size());
    // One slot per page for the result and one for the error, sized before the threads start. No
    // two workers share a slot, so they write without a lock.
    std::vector<std::string> errors(paths.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      // The atomic counter hands each index to one worker. A worker stops when it draws an index
      // past the end.
      for (std::size_t i = next++; i < paths.size(); i = next++) {
        // Caught here because an exception that left the worker would come out of get() below and
        // end the whole load. The empty slot marks the page as failed.
        try {
          parsed[i] = _process_markdown_file(paths[i], root);
        } catch (const std::exception& error) {
          errors[i] = error.what();
        }
      }
    };
    std::vector<std::future<void>> workers;
    // At least one worker, even with no pages or a limit of 0, and no more workers than pages.
    // With no pages that one worker ends at once.
    const int count = std::max(1, std::min<int>(max_workers, static_cast<int>(paths.size())));
    for (int w = 0; w < count; ++w) workers.push_back(std::async(std::launch::async, work));
    // The slots may be read only after this loop, when the workers have finished.
    for (auto& worker : workers) worker.get();
    std::vector<DocEntry> entries;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (parsed[i]) {
        entries.push_back(std::move(*parsed[i]));
      } else {
        logger().warning("Skipping malformed markdown file",
                         {{"path", paths[i].string()}, {"error", errors[i]}});
      }
    }
    return entries;
  });
}

// --- code samples ---------------------------------------------------------------------------

bool _slt_hash_line_is_snippet_preamble(std::string_view line) {
  // Tells a setting line from a title line. "# tags: a" and "#   tags: a" are settings, "# tagged
  // rows" is a title, and "#tags: a" is neither, as the blank after "#" is required.
  const std::string stripped = trim(line);
  if (!stripped.starts_with("# ")) return false;
  const std::string_view rest = pycompat::lstrip(std::string_view(stripped).substr(2));
  for (std::string_view keyword : {"schema:", "no-schema:", "no-strict:", "depends:", "tags:",
                                   "comment:", "warning:", "as_user:", "match:"}) {
    if (rest.starts_with(keyword)) return true;
  }
  return false;
}

// Reads the file line by line with one snippet open at a time. "# name" opens a snippet; the next
// title line after some body, two blank lines in a row, or the end of the text closes it. From "#
// first", "# tags: a", "query", two blanks comes the name "first" with the body "# tags: a" and
// "query". Names keep file order, and a repeated name takes the last body.
SnippetMap _parse_slt_file(std::string_view content) {
  SnippetMap snippets;
  std::vector<std::string> lines = split_on(content, '\n');
  // One more empty line, so that a text ending in a single line feed ends in two blanks and closes
  // its last snippet.
  lines.emplace_back();
  std::optional<std::string> current_name;
  std::vector<std::string> current_lines;
  bool in_header = false;
  // Needs an open snippet, as it reads current_name. Trimming drops the blank line kept before the
  // closing one.
  const auto store = [&] { set_snippet(snippets, *current_name, trim(join_lines(current_lines))); };
  const auto open = [&](const std::string& line) {
    current_name = trim(std::string_view(line).substr(2));
    current_lines.clear();
    // Stays true until a setting or body line follows, so that comment lines right under the title
    // can be told from the next title.
    in_header = true;
  };
  for (const std::string& line : lines) {
    const bool title_form = line.starts_with("# ");
    const bool preamble = title_form && _slt_hash_line_is_snippet_preamble(line);
    const bool blank = pycompat::strip(line).empty();
    if (!current_name) {
      // Outside a snippet a line starting with "# " opens one even if it looks like a setting.
      // Other lines gathered here are dropped when it opens.
      if (title_form) {
        open(line);
      } else if (!(blank && !current_lines.empty() &&
                   pycompat::strip(current_lines.back()).empty())) {
        current_lines.push_back(line);
        in_header = false;
      }
      continue;
    }
    if (preamble) {
      current_lines.push_back(line);
      in_header = false;
    } else if (title_form) {
      // Directly under the title a further "# " line is a comment of this snippet; after body or
      // setting lines it starts the next one.
      if (in_header) {
        current_lines.push_back(line);
      } else {
        if (!current_lines.empty()) store();
        open(line);
      }
    } else if (blank && !current_lines.empty() && pycompat::strip(current_lines.back()).empty()) {
      // The second blank line in a row closes the snippet. A single blank line is part of the body
      // and goes through the branch below.
      if (!current_name->empty()) {
        store();
        current_name.reset();
        current_lines.clear();
        in_header = false;
      }
    } else {
      current_lines.push_back(line);
      in_header = false;
    }
  }
  // Catches a last snippet still open, as when the text has no final line feed and the added empty
  // line gives one blank instead of two.
  if (current_name && !current_name->empty() && !current_lines.empty()) store();
  return snippets;
}

// Turns "# depends: a_strict, b" into "# depends: a, b". Merged samples carry the names without
// the suffix, so their dependencies have to point to those names. Other lines are copied
// unchanged.
std::string _strip_strict_suffixes_in_depends_lines(std::string_view snippet) {
  std::vector<std::string> out;
  for (const std::string& line : split_on(snippet, '\n')) {
    const std::string stripped = trim(line);
    auto m = depends_line_pattern().match(stripped);
    if (!m) {
      out.push_back(line);
      continue;
    }
    std::vector<std::string> targets;
    for (const std::string& target : split_on(m->group_text(2), ',')) {
      std::string t = trim(target);
      if (t.empty()) continue;
      // 7 is the length of "_strict".
      if (t.ends_with("_strict")) t.resize(t.size() - 7);
      targets.push_back(std::move(t));
    }
    out.push_back(std::string(m->group_text(1)) + pycompat::join(", ", targets));
  }
  return join_lines(out);
}

std::string _extract_snippet_tags(std::string_view snippet) {
  std::vector<std::string> all_tags;
  for (const std::string& raw_line : split_on(snippet, '\n')) {
    const std::string line = trim(raw_line);
    const std::string low = pycompat::lower(line);
    // The settings end where the first query or statement begins, so a "# tags:" line inside the
    // body is not read.
    if (low.starts_with("query") || low.starts_with("statement")) break;
    if (line.starts_with("# tags:")) {
      std::string value = trim(std::string_view(line).substr(7));
      // Several tag lines add up: "# tags: a" and "# tags: b, c" give "a, b, c".
      if (!value.empty()) all_tags.push_back(std::move(value));
    }
  }
  return pycompat::join(", ", all_tags);
}

bool _snippet_has_no_strict_in_preamble(std::string_view snippet) {
  for (const std::string& raw_line : split_on(snippet, '\n')) {
    const std::string line = trim(raw_line);
    const std::string low = pycompat::lower(line);
    // Only settings ahead of the first query or statement count; the same words further down have
    // no effect.
    if (low.starts_with("query") || low.starts_with("statement")) return false;
    if (line.starts_with("# no-strict:")) return true;
  }
  return false;
}

bool _snippet_has_formatting_failure_banner(std::string_view snippet) {
  return snippet.find("/* Formatting raised an exception") != std::string_view::npos ||
         snippet.find("/* Formatting not supported for this query") != std::string_view::npos;
}

// True when the loose body should stay: either version opts out of strict mode, or the strict one
// carries a formatter failure note. Pass an empty loose body when there is none.
bool _snippet_prefers_non_strict_body(std::string_view loose_body, std::string_view strict_body) {
  return _snippet_has_no_strict_in_preamble(strict_body) ||
         _snippet_has_formatting_failure_banner(strict_body) ||
         _snippet_has_no_strict_in_preamble(loose_body);
}

// Combines the two versions of a file under the loose names. Loose "a", "b" with strict
// "a_strict", "c_strict" give "a" with the strict body, "b" unchanged and "c" from the strict
// file, in that order, unless _snippet_prefers_non_strict_body applies. Without a strict map the
// loose snippets come back as they are.
SnippetMap _merge_loose_and_strict_snippets(const SnippetMap& loose,
                                            const std::optional<SnippetMap>& strict) {
  SnippetMap merged;
  std::set<std::string> consumed;
  for (const auto& [name, body] : loose) {
    const auto* partner = strict ? find_snippet(*strict, name + "_strict") : nullptr;
    if (partner == nullptr) {
      merged.emplace_back(name, body);
      continue;
    }
    // Marks the strict snippet as handled even when the loose body wins, so the second loop does
    // not add it again.
    consumed.insert(partner->first);
    merged.emplace_back(name, _snippet_prefers_non_strict_body(body, partner->second)
                                  ? body
                                  : _strip_strict_suffixes_in_depends_lines(partner->second));
  }
  if (strict) {
    for (const auto& [name, body] : *strict) {
      if (consumed.contains(name)) continue;
      const std::string shortened =
          name.ends_with("_strict") ? name.substr(0, name.size() - 7) : name;
      // A strict snippet named plainly "b" does not replace a loose "b", since partners are found
      // by the suffix alone. A strict snippet with no loose partner is left out when its body opts
      // out of strict mode.
      if (find_snippet(loose, shortened) != nullptr || _snippet_prefers_non_strict_body("", body))
        continue;
      merged.emplace_back(shortened, _strip_strict_suffixes_in_depends_lines(body));
    }
  }
  return merged;
}

// Serves both as the test for a strict file and as its loose path: "guide/join_strict.slt" gives
// "guide/join.slt", while a name without the suffix or with another extension gives none.
std::optional<std::string> _slt_loose_path_for_strict_clean_path(std::string_view clean_path) {
  const std::size_t slash = clean_path.rfind('/');
  const std::string_view dir =
      slash == std::string_view::npos ? "" : clean_path.substr(0, slash + 1);
  const std::string_view last =
      slash == std::string_view::npos ? clean_path : clean_path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || last.substr(dot) != ".slt") return std::nullopt;
  const std::string_view stem = last.substr(0, dot);
  if (!stem.ends_with("_strict")) return std::nullopt;
  return std::string(dir) + std::string(stem.substr(0, stem.size() - 7)) + ".slt";
}

bool _code_sample_is_unref_source(std::string_view path_part) {
  const std::string path = slashes(path_part);
  // Matches the directory itself or something below it; the added "/" keeps out a sibling whose
  // name merely begins the same way.
  return path == AUTHORED_AUDIENCE_TESTS ||
         path.starts_with(std::string(AUTHORED_AUDIENCE_TESTS) + "/");
}

LazyDocs _collect_slt_examples_flat(const fs::path& root,
                                    const std::set<std::string>& skip_patterns,
                                    bool include_private) {
  // Strict and loose files are listed side by side here, each under its own path and with its own
  // numbering.
  return LazyDocs([root, skip_patterns, include_private] {
    std::vector<DocEntry> entries;
    for (const SampleFile& file : read_sample_files(root, skip_patterns, include_private))
      append_samples(entries, file.clean_path, file.snippets, file.display_order);
    return entries;
  });
}

LazyDocs _collect_slt_examples_merged_strict(const fs::path& root,
                                             const std::set<std::string>& skip_patterns,
                                             bool include_private) {
  return LazyDocs([root, skip_patterns, include_private] {
    // Clean path to its file, in first-appearance order; a later file replaces an earlier one.
    std::vector<SampleFile> by_clean;
    for (SampleFile& file : read_sample_files(root, skip_patterns, include_private)) {
      // Replaces in place, so the later file takes over the position of the earlier one.
      auto it = std::find_if(by_clean.begin(), by_clean.end(),
                             [&](const SampleFile& f) { return f.clean_path == file.clean_path; });
      if (it != by_clean.end()) {
        *it = std::move(file);
      } else {
        by_clean.push_back(std::move(file));
      }
    }
    // Holds pointers into by_clean, so that vector must not grow or be reordered from here on.
    std::map<std::string, const SampleFile*> strict_for_loose;
    for (const SampleFile& file : by_clean) {
      if (auto loose = _slt_loose_path_for_strict_clean_path(file.clean_path))
        strict_for_loose[*loose] = &file;
    }
    std::vector<DocEntry> entries;
    std::set<std::string> emitted_strict;
    for (const SampleFile& file : by_clean) {
      // Strict files wait for the second loop; a pair is emitted once, at the position of its
      // loose file.
      if (_slt_loose_path_for_strict_clean_path(file.clean_path)) continue;
      auto strict = strict_for_loose.find(file.clean_path);
      if (strict != strict_for_loose.end()) {
        emitted_strict.insert(strict->second->clean_path);
        // The merged list is numbered afresh from 1 under the loose path, so a sample's number can
        // differ from its position in either file.
        append_samples(entries, file.clean_path,
                       _merge_loose_and_strict_snippets(file.snippets, strict->second->snippets),
                       file.display_order);
      } else {
        append_samples(entries, file.clean_path, file.snippets, file.display_order);
      }
    }
    // Strict files whose loose counterpart does not exist are emitted last, under the loose path.
    for (const SampleFile& file : by_clean) {
      const auto loose = _slt_loose_path_for_strict_clean_path(file.clean_path);
      if (!loose || emitted_strict.contains(file.clean_path)) continue;
      const bool loose_present =
          std::any_of(by_clean.begin(), by_clean.end(),
                      [&](const SampleFile& f) { return f.clean_path == *loose; });
      if (loose_present) continue;
      // With no loose snippets the merge just shortens the names and drops the bodies that opt out
      // of strict mode. The display order is worked out again because the loose path, not the
      // strict one, is the published name.
      append_samples(entries, *loose, _merge_loose_and_strict_snippets({}, file.snippets),
                     display_order_of(*loose));
    }
    return entries;
  });
}

LazyDocs _collect_slt_examples(const fs::path& root, const std::set<std::string>& skip_patterns,
                               bool include_private) {
  // Wrapped once more so that the merge switch is read when the entries are first needed, not when
  // this function is called. The chosen collector ends with the lambda, so its entries are
  // returned as a copy.
  return LazyDocs([root, skip_patterns, include_private] {
    const LazyDocs chosen =
        _merge_strict_and_not_strict_enabled()
            ? _collect_slt_examples_merged_strict(root, skip_patterns, include_private)
            : _collect_slt_examples_flat(root, skip_patterns, include_private);
    return chosen.entries();
  });
}

}  // namespace lumora::registry::docs
