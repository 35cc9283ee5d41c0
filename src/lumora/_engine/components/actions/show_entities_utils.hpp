#pragma once
// The forms of a documentation page that SHOW DOCS answers (its LANGUAGE option): Markdown
// with code samples filled in ("MD"), wrapped for a viewer ("HTML", "MDWS"), a page of the
// documentation site's Svelte tree ("SVELTE", with its path) or the stored text ("RAW").

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pycompat/value.hpp"

namespace lumora::actions {

// What the conversion reads of the documentation registry: the code samples and pages by
// identifier (records with "CONTENT"), and a page's path relative to the site; by default
// those of the documentation registry.
struct DocumentationLookups {
  std::function<pycompat::Value()> docs_dict;
  std::function<std::string(std::string_view page_name)> site_relative_doc_path;
};
DocumentationLookups& documentation_lookups_hook();

// Converts the row's "CONTENT" in place (and adds "SVELTE_PATH" for SVELTE); returns it.
pycompat::Value& convert_content(pycompat::Value& entity, std::string_view target);
pycompat::Value convert_to_md_format(const pycompat::Value& entity);
pycompat::Value convert_to_svelte_format(const pycompat::Value& entity);
std::string convert_mermaid_blocks_for_non_svelte(std::string_view content);
std::string expand_orl_examples_with_code(std::string_view content);
std::string clean_frontmatter_for_svelte(std::string_view content);
struct SvelteImports {
  bool needs_mermaid = false;
  bool needs_orl_playground = false;
  bool needs_orl_preview = false;
  bool needs_railroad = false;
  bool needs_syntax_block = false;
};
std::string add_svelte_script_imports(std::string_view content, const SvelteImports& imports);
std::string generate_svelte_path(std::string_view entity_name);

}  // namespace lumora::actions
