/*
 * Builds the entry page of a debug directory as one Markdown text from the recorded output data.
 * generate_story_md splits that data into the "default" mapping, which supplies the request-wide
 * facts, and the list of namespaces that are mappings, then has the helpers turn these into link
 * lines, index lines and an SQL excerpt. The results go into one dict of values that the template
 * renders. The namespace list holds pointers into the output data, so that data must stay alive
 * and unchanged until the helpers have run.
 */
#include "lumora/_engine/shared/summaries/story.hpp"

#include <algorithm>

#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/summaries/summary_text.hpp"
#include "pycompat/text.hpp"

namespace lumora::shared::summaries {

using pycompat::Value;

namespace {

constexpr std::size_t kSqlSnippetLimit = 1200;
constexpr std::size_t kArtifactIndexLimit = 40;

// The names used here must match the keys of the dict built in generate_story_md. The index, SQL
// and exception sections are tested for truth, so an empty list or text drops the heading together
// with its body. The raw literal ends at the first closing parenthesis followed by a double quote,
// so the template text cannot contain that pair.
constexpr std::string_view kStoryTemplate = R"(# Debug story

- **Request log**: `{{ request_dir_label }}`
- **Status**: {{ status }}
- **Request kind**: {{ request_kind }}
- **Execution id**: `{{ execution_id }}`
- **Elapsed (s)**: {{ timing }}

## Query

```omrel
{{ query_text }}
```

## Where to read first

{% if is_explain %}1. `_compile_tree.md` — namespace nesting
2. `NNN-NNN.explain/_summary.md` — EXPLAIN graph and incremental plan
{% else %}1. `_compile_tree.md` — namespace nesting
2. `NNN-NNN.rewrites/_summary.md` — rewrite diffs (orchestrator)
3. `nested/NNN-NNN.<namespace>/NNN-NNN.rewrites/_summary.md` — per-scope rewrite diffs
4. Pipeline summaries (`extend` / `related` / `recurse`) under nested scope dirs
5. Temporal summaries: `_mutation_log.md`, `_inference_rounds.md`, `_closure_evolution.md`
{% endif %}

## Summary index

{% for link in summary_links %}{{ link }}
{% endfor %}
{% if artifact_index %}
## Artifact index (debug)

{% for line in artifact_index %}{{ line }}
{% endfor %}{% endif %}{% if sql_snippet %}
## Final SQL (first scope with query_sql)

```sql
{{ sql_snippet }}
```
{% endif %}{% if exception %}
## Exception

```
{{ exception }}
```
{% endif %})";

// The root temporal summaries, listed when "default" holds their artefact.
constexpr std::pair<std::string_view, std::string_view> kRootTemporal[] = {
    {"feature_mutations", "_mutation_log.md"},
    {"inference_rounds", "_inference_rounds.md"},
    {"closure_evolution", "_closure_evolution.md"},
    {"final_nodes_changes", "_final_nodes_log.md"},
};

using Namespaces = std::vector<std::pair<std::string, const pycompat::Dict*>>;

// The fallback serves only an absent key; a stored None is returned as it is.
Value get_or(const pycompat::Dict& bucket, std::string_view key, Value fallback) {
  const Value* v = bucket.find(key);
  return v != nullptr ? *v : fallback;
}

// Stricter than a presence test: a key holding None, an empty list or an empty text does not
// count.
bool is_set(const pycompat::Dict& ns, std::string_view key) {
  const Value* v = ns.find(key);
  return v != nullptr && v->truthy();
}

// The first namespace in recorded order with a non-blank text under "query_sql" wins; a value of
// another type or one of only whitespace is passed over.
std::string sql_snippet(const Namespaces& namespaces) {
  for (const auto& [name, ns] : namespaces) {
    const Value* sql = ns->find("query_sql");
    if (sql == nullptr || !sql->is_str()) continue;
    std::string text(pycompat::strip(sql->as_str()));
    if (text.empty()) continue;
    if (name != "default") text = "-- scope: " + name + "\n" + text;
    // The scope line is already part of the text, so it uses up some of the 1200 code points; the
    // truncation note comes on top of them.
    if (cut_code_points(text, kSqlSnippetLimit)) text += "\n-- ... (truncated)";
    return text;
  }
  return "";
}

Value artifact_index(const Value& output_dict) {
  std::vector<Value> lines;
  for (const Value& meta : iter_artifact_meta(output_dict)) {
    // Entries flagged for the client response are passed over before the limit is tested, so they
    // use up none of the 40 places.
    if (const Value* client = field(meta, "for_client_response"); client && client->truthy())
      continue;
    if (lines.size() == kArtifactIndexLimit) break;
    const Value* description = field(meta, "description");
    const std::string key = field_text(meta, "key", "None");
    lines.emplace_back(
        "- `" + field_text(meta, "namespace", "None") + "." + key + "` (" +
        field_text(meta, "stage", "None") + ", " + field_text(meta, "level", "None") +
        "): " + (description && description->truthy() ? display_text(*description) : key));
  }
  return Value::list(std::move(lines));
}

Value summary_links(const Value& output_dict, const pycompat::Dict& defaults,
                    const Namespaces& namespaces, bool is_explain) {
  std::vector<Value> links;
  links.emplace_back(
      is_explain ? "- Root: `NNN-NNN.explain/_summary.md`"
                 : "- Root: `NNN-NNN.rewrites/_summary.md`, `NNN-NNN.inference/` (when present)");
  // Presence is enough here, even with an empty list, because write_temporal_summaries also writes
  // a page for a key that is present but empty. The file names must stay equal to those in its
  // kFiles table.
  for (const auto& [key, file] : kRootTemporal) {
    if (defaults.find(key) != nullptr)
      links.emplace_back("- Root temporal: `" + std::string(file) + "`");
  }
  // At most one diagnostic line comes out of this loop: the first namespace holding either key
  // ends it.
  for (const auto& [name, ns] : namespaces) {
    if (ns->find("input_unrewritten_diagnostic") != nullptr) {
      links.emplace_back("- Diagnostic: `_input_unrewritten_diagnostic.md`");
      break;
    }
    if (ns->find("registry_feature_missing_diagnostic") != nullptr) {
      links.emplace_back("- Diagnostic: `_registry_feature_missing_diagnostic.md`");
      break;
    }
  }
  if (is_set(defaults, "closure_setup_report")) {
    links.emplace_back("- Setup: `_closure_setup_report.md` (orchestrator closure seeds)");
  }
  // Adds the line once, however many namespaces hold the key, since the link names a file and no
  // scope.
  auto first_set = [&](std::string_view key, std::string_view line) {
    for (const auto& [name, ns] : namespaces) {
      if (is_set(*ns, key)) {
        links.emplace_back(std::string(line));
        return;
      }
    }
  };
  first_set("feature_intake__trace", "- Trace: `_load_trace_summary.md` (H8b load requests)");
  first_set("rewrite_function_external__skipped",
            "- Diagnostic: `_external_function_skips.md` (H7)");
  std::vector<std::string> nested;
  for (const auto& entry : output_dict.as_dict()) {
    std::string key = display_text(entry.key);
    if (key != "metadata" && key != "default") nested.push_back(std::move(key));
  }
  // Sorted by name, so the order of these links does not depend on the order in which the
  // namespaces were recorded.
  std::sort(nested.begin(), nested.end());
  for (const std::string& key : nested) {
    links.emplace_back("- Nested `" + key + "`: `nested/NNN-NNN." + key +
                       "/NNN-NNN.rewrites/_summary.md`");
  }
  return Value::list(std::move(links));
}

}  // namespace

std::string generate_story_md(const Value& output_dict, std::string_view request_dir_label) {
  // Static because defaults is a reference that binds to it when there is no "default" mapping;
  // the lookups below then find nothing and the fallbacks apply.
  static const pycompat::Dict kEmpty;
  const Value* default_value = output_dict.as_dict().find("default");
  const pycompat::Dict& defaults =
      default_value != nullptr && default_value->is_dict() ? default_value->as_dict() : kEmpty;
  Namespaces namespaces;
  for (const auto& entry : output_dict.as_dict()) {
    std::string name = display_text(entry.key);
    if (name != "metadata" && entry.value.is_dict())
      namespaces.emplace_back(std::move(name), &entry.value.as_dict());
  }
  // The query text, else the query of the global properties.
  std::string query_text;
  if (const Value* q = defaults.find("query_text"); q != nullptr && q->truthy())
    query_text = display_text(*q);
  if (const Value* props = defaults.find("used_global_properties");
      query_text.empty() && props != nullptr && props->is_dict()) {
    query_text = field_text(*props, "query", "");
  }
  // The status rests on this one value: a traceback that is absent, None or empty means success.
  // The pointer is dereferenced further down only when failed is true, which rules out null.
  const Value* exception = defaults.find("exception_traceback");
  const bool failed = exception != nullptr && exception->truthy();
  const bool is_explain = is_explain_request(output_dict);
  Value values = Value::dict({
      {"request_dir_label", std::string(request_dir_label)},
      {"status", failed ? "failed" : "success"},
      {"request_kind", get_or(defaults, "request_kind", Value("select"))},
      {"execution_id", get_or(defaults, "execution_id", Value("?"))},
      {"timing", get_or(defaults, "total_time_in_seconds", Value("?"))},
      {"query_text", query_text.empty() ? std::string("(not captured)") : query_text},
      {"summary_links", summary_links(output_dict, defaults, namespaces, is_explain)},
      {"artifact_index", artifact_index(output_dict)},
      {"sql_snippet", sql_snippet(namespaces)},
      {"exception", failed ? display_text(*exception) : std::string()},
      {"is_explain", is_explain},
  });
  // Compiled on the first call and reused by later ones; the language makes this initialisation
  // thread-safe.
  static const TemplateCompiled kTemplate{kStoryTemplate};
  return kTemplate.render(values);
}

}  // namespace lumora::shared::summaries
