/*
 * Rewrites the CONTENT text of a documentation row into the form that convert_content is asked
 * for. The MD path replaces diagram and playground markers with fenced code, while the SVELTE path
 * leaves the markers in, cleans the frontmatter and adds script imports for the markers it finds.
 * Both finish with tidy and return a new dictionary, whose values convert_content then writes into
 * the caller's row. Code samples and site paths are read through one shared hook object at the
 * time of each use.
 */
#include "lumora/_engine/components/actions/show_entities_utils.hpp"
#include "lumora/_engine/components/registry/docs.hpp"

#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/regex.hpp"

namespace lumora::actions {

using pycompat::Value;
namespace re = pycompat::re;

namespace {

constexpr std::string_view kFence = "```";

// The pointer leads into the entity's own dictionary, so it must not be used after CONTENT is set
// again. Null means no dictionary or no CONTENT key; a CONTENT of None raises like any other
// non-text.
const Value* content_of(const Value& entity) {
  const Value* content = entity.is_dict() ? entity.as_dict().find("CONTENT") : nullptr;
  if (content != nullptr && !content->is_str())
    throw pycompat::TypeError("a page's CONTENT must be a text");
  return content;
}

// Runs of three or more line breaks become two; trimmed; one final line break.
std::string tidy(std::string_view text) {
  // "a\n\n\n\nb" gives "a\n\nb\n", and an empty text still gives one line break. As this runs
  // last, blank lines inside expanded code samples collapse too.
  return std::string(shared::text::strip(re::sub("\n{3,}", "\n\n", text))) + "\n";
}

}  // namespace

DocumentationLookups& documentation_lookups_hook() {
  // Built once, on the first call, and handed out by mutable reference: a function assigned to a
  // member holds for all later conversions.
  static DocumentationLookups hook{
      .docs_dict = [] { return registry::docs::get_docs_dict(); },
      .site_relative_doc_path =
          [](std::string_view name) { return registry::docs::site_relative_doc_path(name); }};
  return hook;
}

std::string convert_mermaid_blocks_for_non_svelte(std::string_view content) {
  // DOTALL lets the body span lines, and the lazy group ends at the first "\n@end", so two blocks
  // on a page stay separate.
  return re::sub(
      "@mermaid-block:start\n(.*?)\n@end",
      [](const re::Match& m) {
        return std::string(kFence) + "mermaid\n" + std::string(m.group_text(1)) + "\n" +
               std::string(kFence);
      },
      content, 0, re::DOTALL);
}

std::string expand_orl_examples_with_code(std::string_view content) {
  return re::sub(
      "@orl-playground\\(([^)]+)\\)",
      [](const re::Match& m) {
        const std::string id(m.group_text(1));
        const DocumentationLookups& lookups = documentation_lookups_hook();
        // Asked for again at each marker. An unset function reads as an empty map, so the sample
        // is reported as not found instead of failing the page.
        const Value docs = lookups.docs_dict ? lookups.docs_dict() : Value::dict();
        if (!docs.is_dict())
          throw pycompat::TypeError("the documentation map must be a dictionary");
        const Value* entry = docs.as_dict().find(std::string_view(id));
        if (entry == nullptr || entry->is_none()) {
          return std::string(kFence) + "sql\n-- Code sample '" + id + "' not found\n" +
                 std::string(kFence);
        }
        if (!entry->is_dict())
          throw pycompat::TypeError("a documentation entry must be a dictionary");
        const Value* text = entry->as_dict().find("CONTENT");
        if (text != nullptr && !text->is_none() && !text->is_str()) {
          throw pycompat::TypeError("a code sample's CONTENT must be a text");
        }
        // An entry without CONTENT, or with None, gives a fence around an empty line; the "not
        // found" text is kept for ids with no entry.
        const std::string body =
            text != nullptr && text->is_str() ? std::string(text->as_str()) : std::string();
        return std::string(kFence) + "sql\n" + body + "\n" + std::string(kFence);
      },
      content);
}

Value convert_to_md_format(const Value& entity) {
  const Value* content = content_of(entity);
  const std::string text = content ? std::string(content->as_str()) : std::string();
  // Mermaid blocks are converted before samples are inserted, so marker text inside a sample's
  // code is left as it is.
  return Value::dict(
      {{"CONTENT",
        Value(tidy(expand_orl_examples_with_code(convert_mermaid_blocks_for_non_svelte(text))))}});
}

std::string clean_frontmatter_for_svelte(std::string_view content) {
  // Frontmatter counts only at the very start of the text; without both "---" lines the content is
  // returned unchanged.
  const std::optional<re::Match> match = re::match("^---\n(.*?)\n---\n?(.*)", content, re::DOTALL);
  if (!match) return std::string(content);
  std::string front(match->group_text(1));
  const std::string body(match->group_text(2));
  // The first pattern needs a line break before the key, so a category on the first line is left
  // to the second: "category: a\ntitle: b" becomes "title: b".
  front = re::sub("\ncategory:.*", "", front);
  front = re::sub("^category:.*\n?", "", front, 1);
  // "title_sidebar:" does not itself contain "title:", so the second search is not met by the key
  // about to be renamed.
  if (front.find("title_sidebar:") != std::string::npos &&
      front.find("title:") == std::string::npos) {
    front = re::sub("title_sidebar:", "title:", front);
  }
  const std::string_view trimmed = shared::text::strip(front);
  // With nothing left after the removals, the "---" lines go as well, rather than enclosing an
  // empty block.
  if (trimmed.empty()) return body;
  return "---\n" + std::string(trimmed) + "\n---\n\n" + body;
}

std::string add_svelte_script_imports(std::string_view content, const SvelteImports& imports) {
  std::string lines;
  auto add = [&](bool needed, std::string_view component) {
    if (!needed) return;
    if (!lines.empty()) lines += "\n";
    lines += "    import " + std::string(component) + " from \"$lib/components/" +
             std::string(component) + ".svelte\";";
  };
  add(imports.needs_mermaid, "Mermaid");
  add(imports.needs_orl_playground, "ORLPlayGround");
  add(imports.needs_orl_preview, "ORLPreview");
  add(imports.needs_railroad, "RailroadDiagram");
  add(imports.needs_syntax_block, "SyntaxBlock");
  if (lines.empty()) return std::string(content);
  const std::string script = "<script>\n" + lines + "\n</script>\n\n";
  // Frontmatter has to stay at the top of the page, so the script goes right after its closing
  // line. The match is anchored at the start, which makes the block's size the offset of the
  // remaining text.
  if (const std::optional<re::Match> front = re::match("^(---\n.*?\n---\n)", content, re::DOTALL)) {
    const std::string block(front->group_text(1));
    return block + script + std::string(content.substr(block.size()));
  }
  return script + std::string(content);
}

std::string generate_svelte_path(std::string_view entity_name) {
  const DocumentationLookups& lookups = documentation_lookups_hook();
  // Unlike a missing docs_dict, a missing path function is an error, since no page path can be
  // made without it.
  if (!lookups.site_relative_doc_path) {
    throw shared::ApplicationException(
        "DOCUMENTATION-REGISTRY-NOT-AVAILABLE",
        "The documentation registry gives no site paths in this build.");
  }
  std::string path = lookups.site_relative_doc_path(entity_name);
  // A relative path "a/b.md" becomes "src/routes/docs/a/b/+page.md".
  if (path.ends_with(".md")) path.resize(path.size() - 3);
  return "src/routes/docs/" + path + "/+page.md";
}

Value convert_to_svelte_format(const Value& entity) {
  const Value* content = content_of(entity);
  const std::string cleaned =
      clean_frontmatter_for_svelte(content ? content->as_str() : std::string_view());
  // Searches the cleaned text, so a marker that stood only in a removed category line brings in no
  // import.
  auto has = [&](std::string_view marker) { return cleaned.find(marker) != std::string::npos; };
  const SvelteImports imports{.needs_mermaid = has("@mermaid-block"),
                              .needs_orl_playground = has("@orl-playground("),
                              .needs_orl_preview = has("@orl-preview("),
                              .needs_railroad = has("@railroad-block"),
                              .needs_syntax_block = has("@syntax-block")};
  const Value* name = entity.is_dict() ? entity.as_dict().find("NAME") : nullptr;
  if (name == nullptr || !name->is_str()) {
    throw shared::ApplicationException("DOCS-ROW-WITHOUT-NAME",
                                       "A SVELTE page needs the row's NAME.");
  }
  return Value::dict({{"CONTENT", Value(tidy(add_svelte_script_imports(cleaned, imports)))},
                      {"SVELTE_PATH", Value(generate_svelte_path(name->as_str()))}});
}

Value& convert_content(Value& entity, std::string_view target) {
  const Value* content = content_of(entity);
  // A row without CONTENT is returned untouched for every target, so SVELTE then neither requires
  // NAME nor adds SVELTE_PATH.
  if (content == nullptr) return entity;
  // A copy, because setting CONTENT below replaces the value that the pointer refers to.
  const std::string text(content->as_str());
  if (target == "MD") {
    entity.as_dict().set(Value("CONTENT"), *convert_to_md_format(entity).as_dict().find("CONTENT"));
  } else if (target == "HTML") {
    entity.as_dict().set(Value("CONTENT"), Value("<html>\n" + text + "\n</html>"));
  } else if (target == "MDWS") {
    entity.as_dict().set(Value("CONTENT"), Value("<mdws>\n" + text + "\n</mdws>"));
  } else if (target == "SVELTE") {
    // The conversion finishes before the row is changed, so an exception leaves the row as it was.
    // The named value also keeps the dictionary alive during the loop.
    const Value converted = convert_to_svelte_format(entity);
    for (const auto& item : converted.as_dict()) entity.as_dict().set(item.key, item.value);
  }
  return entity;
}

}  // namespace lumora::actions
