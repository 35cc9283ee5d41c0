/*
 * Collects stored pipeline artifacts and renders them as a debug document, in Markdown or plain
 * text. `generate_pipeline_summary` drives it: artifacts of one namespace are collected in index
 * order, cut into one group per named entry artifact, and rendered through the callbacks and keys
 * of a `PipelineDocumentShape`. Grouping relies on that order, so collection has to come first.
 * The remaining functions render single recorded values and append to the caller's lines. Sections
 * share a `SummaryRenderContext`, through which a SQL text can be replaced by a reference to an
 * earlier one.
 */
#include "lumora/_engine/shared/summaries/pipeline_common.hpp"

#include <algorithm>
#include <set>

#include "pycompat/errors.hpp"
#include "pycompat/json.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"

namespace lumora::shared {

using pycompat::Value;

namespace {

// Every mode other than FORMATTED_MD gets the plain text layout.
bool is_markdown(SummaryRenderMode mode) { return mode == SummaryRenderMode::FORMATTED_MD; }

std::string backticked(std::string_view text) { return "`" + std::string(text) + "`"; }

}  // namespace

// --- discovery -----------------------------------------------------------------------------

std::optional<std::pair<std::string, std::string>> parse_numbering_item(std::string_view item,
                                                                        std::string_view prefix) {
  // The first dot followed by the prefix splits the item, and that dot is dropped while the prefix
  // stays in the output name. With prefix "extend_", "default.x.extend_1" is cut at index 9 into
  // "default.x" and "extend_1". An item without the marker gives no result.
  const std::string marker = "." + std::string(prefix);
  const std::size_t at = item.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(item.substr(0, at)), std::string(item.substr(at + 1))};
}

// An item is dropped without an error when it lacks the prefix, belongs to another namespace, or
// has no stored value. With no namespace given, matching items of every namespace are kept.
std::vector<PipelineArtifact> collect_pipeline_outputs(
    const Value& output_dict, const IndexMapping& index_mapping, std::string_view prefix,
    const std::optional<std::string>& namespace_) {
  std::vector<PipelineArtifact> out;
  for (const auto& [item, number] : index_mapping) {
    std::optional<std::pair<std::string, std::string>> parsed = parse_numbering_item(item, prefix);
    if (!parsed) continue;
    auto& [ns, output_name] = *parsed;
    if (namespace_ && *namespace_ != ns) continue;
    const Value values = entry(output_dict, ns);
    if (!values.is_dict()) continue;
    // `stored` points into `values`, so that local has to stay alive until the value has been
    // unwrapped below.
    const Value* stored = values.as_dict().find(std::string_view(output_name));
    if (stored == nullptr) continue;
    // Sorting on an integer puts 2 before 10, which sorting on text would not.
    const std::int64_t order = pycompat::to_int(Value(number)).as_int();
    // The two names are moved out of `parsed` here, so nothing after this line in the loop may
    // read them.
    out.push_back({order, std::move(ns), std::move(output_name), unwrap_logged_value(*stored)});
  }
  // Artifacts with the same number keep the order in which the mapping listed them.
  std::stable_sort(
      out.begin(), out.end(),
      [](const PipelineArtifact& a, const PipelineArtifact& b) { return a.order < b.order; });
  return out;
}

// Accepts the key itself or the key followed by an underscore. For the entry key "rel", both "rel"
// and "rel_1a" match, but "related" does not.
bool is_entry_key(std::string_view key, std::string_view entry_key) {
  return key == entry_key ||
         (key.starts_with(entry_key) && key.substr(entry_key.size()).starts_with("_"));
}

bool namespace_has_pipeline_entry(const Value& output_dict, std::string_view namespace_,
                                  std::string_view entry_key) {
  const Value values = entry(output_dict, namespace_);
  if (!values.is_dict()) return false;
  for (const auto& item : values.as_dict()) {
    // Keys that are not texts are passed over here, whereas `pipeline_debug_namespaces` raises on
    // them at the level above.
    if (item.key.is_str() && is_entry_key(item.key.as_str(), entry_key)) return true;
  }
  return false;
}

// Expects the outputs in index order. An entry artifact closes the open group and starts the next,
// and other artifacts join the open group. Entry A, x, entry with name None, y, entry B gives A
// with its entry and x, and B with its entry; y is dropped, as is anything before the first entry.
std::vector<PipelineFeatureGroup> group_pipeline_outputs_by_feature(
    const std::vector<PipelineArtifact>& outputs, std::string_view entry_key) {
  std::vector<PipelineFeatureGroup> groups;
  std::optional<PipelineFeatureGroup> current;
  for (const PipelineArtifact& artifact : outputs) {
    if (is_entry_key(artifact.output_name, entry_key)) {
      if (current) groups.push_back(std::move(*current));
      // Moving out of an optional leaves it engaged, so without the reset an entry with name None
      // would let the emptied group collect artifacts and be pushed a second time.
      current.reset();
      Value name("?");
      // An entry value that is not a mapping keeps "?" as its name and still opens a group; a None
      // name opens none.
      if (artifact.value.is_dict()) name = entry(artifact.value, "feature_name", Value("?"));
      if (name.is_none()) continue;
      if (!name.is_str()) {
        throw pycompat::TypeError("feature_name must be a text, not " + name.repr());
      }
      // The entry artifact itself becomes the first output of its group, so it is rendered along
      // with the rest.
      current = PipelineFeatureGroup{std::string(name.as_str()), {artifact}};
    } else if (current) {
      current->outputs.push_back(artifact);
    }
  }
  if (current) groups.push_back(std::move(*current));
  return groups;
}

// Removes a trailing underscore plus eight characters from 0-9 and a-z when at least one is a
// digit: "fetch_result_1a2b3c4d" becomes "fetch_result". The digit rule protects ordinary words,
// since "_response" is also an underscore and eight letters. Uppercase letters stop the removal,
// and the length test keeps the subtraction from wrapping on short names.
std::string pipeline_artifact_base(std::string_view output_name) {
  if (output_name.size() < 9) return std::string(output_name);
  const std::string_view tail = output_name.substr(output_name.size() - 9);
  if (tail[0] != '_') return std::string(output_name);
  bool digit = false;
  for (char c : tail.substr(1)) {
    const bool is_digit = c >= '0' && c <= '9';
    if (!is_digit && !(c >= 'a' && c <= 'z')) return std::string(output_name);
    digit = digit || is_digit;
  }
  return digit ? std::string(output_name.substr(0, output_name.size() - 9))
               : std::string(output_name);
}

std::vector<std::string> pipeline_debug_namespaces(
    std::string_view root_namespace, const Value& output_dict,
    const std::function<bool(std::string_view)>& belongs) {
  // The set removes duplicates and sorts the names. The root is put in first, so it is listed even
  // when the output data has no entry for it.
  std::set<std::string> names{std::string(root_namespace)};
  // The trailing dot keeps siblings out: for the root "default", "default.x" is a candidate and
  // "default2" is not.
  const std::string prefix = std::string(root_namespace) + ".";
  if (output_dict.is_dict()) {
    for (const auto& item : output_dict.as_dict()) {
      if (!item.key.is_str()) throw pycompat::TypeError("output data keys must be texts");
      const std::string_view key = item.key.as_str();
      if (key == "metadata") continue;
      // `belongs` is asked about children alone; the root passes without it.
      if (key == root_namespace || (key.starts_with(prefix) && belongs(key))) names.emplace(key);
    }
  }
  return {names.begin(), names.end()};
}

// --- documents -----------------------------------------------------------------------------

std::optional<std::string> generate_pipeline_summary(const PipelineDocumentShape& shape,
                                                     const Value& output_dict,
                                                     const IndexMapping& index_mapping,
                                                     SummaryRenderMode mode,
                                                     std::string_view namespace_) {
  // A look at the stored keys comes first, so a namespace without this pipeline is left before its
  // artifacts are gathered and sorted.
  if (!namespace_has_pipeline_entry(output_dict, namespace_, shape.entry_key)) return std::nullopt;
  const std::vector<PipelineArtifact> outputs =
      collect_pipeline_outputs(output_dict, index_mapping, shape.prefix, std::string(namespace_));
  if (outputs.empty()) return std::nullopt;
  const std::vector<PipelineFeatureGroup> groups =
      group_pipeline_outputs_by_feature(outputs, shape.entry_key);
  // Groups can be empty although outputs are not, for example when every entry has a None name or
  // the stored entry has no number in the index mapping.
  if (groups.empty()) return std::nullopt;

  SummaryLines lines;
  if (is_markdown(mode)) {
    lines = {"# " + shape.kind + " Pipeline Summary", "",
             "- **Namespace**: " + backticked(namespace_)};
  } else {
    lines = section(shape.kind + " PIPELINE SUMMARY", mode);
    lines.push_back("Namespace : " + std::string(namespace_));
  }
  if (shape.recurse_layout) {
    // With one feature its name and mode go into the document head. With several, each gets its
    // own heading in the feature sections, so the head leaves them out.
    if (groups.size() == 1) {
      auto first_entry = std::find_if(
          outputs.begin(), outputs.end(),
          [&](const PipelineArtifact& a) { return a.output_name.starts_with(shape.entry_key); });
      if (first_entry != outputs.end() && first_entry->value.is_dict()) {
        lines.push_back(
            meta_line("Feature", entry(first_entry->value, "feature_name", Value("?")), mode));
        lines.push_back(meta_line("Mode", entry(first_entry->value, "mode", Value("?")), mode));
        lines.emplace_back();
      }
    }
  } else if (groups.size() > 1) {
    // This layout lists the features up front once there is more than one, and a single feature
    // adds nothing to the head.
    const std::string count = std::to_string(groups.size());
    const std::string label = shape.kind + " features in this query";
    lines.push_back(is_markdown(mode) ? "- **" + label + "**: " + count : label + " : " + count);
    for (const PipelineFeatureGroup& group : groups) {
      lines.push_back(is_markdown(mode) ? "  - " + backticked(group.feature_name)
                                        : "    - " + group.feature_name);
    }
  }
  append(lines, section("Debug Namespaces", mode));
  if (shape.recurse_layout) {
    lines.emplace_back("Each nested `safe_query_lu_helper` run creates its own dump folder.");
    lines.emplace_back(
        "Names ending with `.reference.reference` are stack duplicates, not extra queries.");
    lines.emplace_back();
  }
  // The names arrive sorted, so a parent namespace stands before its children. The role text comes
  // from the shape, which keeps this loop the same for each kind of pipeline.
  for (const std::string& name :
       pipeline_debug_namespaces(namespace_, output_dict, shape.namespace_belongs)) {
    const std::string role = shape.classify_namespace(name);
    if (is_markdown(mode)) {
      lines.push_back("- " + backticked(name) + " \u2192 " + role);
    } else {
      lines.push_back("  " + name);
      lines.push_back("      \u2192 " + role);
    }
    lines.emplace_back();
  }
  append(lines, render_pipeline_feature_sections(shape, groups, mode));
  return finish_document(lines);
}

// Within a group the index artifact is rendered first, wherever it stands in the order, and the
// others follow in index order.
SummaryLines render_pipeline_feature_sections(const PipelineDocumentShape& shape,
                                              const std::vector<PipelineFeatureGroup>& groups,
                                              SummaryRenderMode mode) {
  SummaryLines lines;
  // One context serves all groups, so what a section records in it is still known when later
  // features are rendered.
  SummaryRenderContext context(mode);
  const bool headings = groups.size() > 1;
  for (const PipelineFeatureGroup& group : groups) {
    const std::string& feature = group.feature_name;
    if (headings) {
      if (is_markdown(mode)) {
        append(lines, {"", "# " + shape.kind + " feature " + backticked(feature), ""});
      } else {
        append(lines, section(shape.kind + " FEATURE " + feature, mode));
      }
    }
    // The recurse layout wants the exact index name. The other layout accepts a prefix, so an
    // index name with a suffix also counts.
    auto is_index = [&](const PipelineArtifact& a) {
      return shape.recurse_layout ? a.output_name == shape.index_key
                                  : a.output_name.starts_with(shape.index_key);
    };
    auto index = std::find_if(group.outputs.begin(), group.outputs.end(), is_index);
    // The first index artifact is the one shown, and a None value gives no section. The loop below
    // skips all index artifacts, so further ones do not appear.
    if (index != group.outputs.end() && !index->value.is_none()) {
      append(lines, shape.render_section(shape.index_key, index->value, mode, context, feature));
    }
    // Starts empty for each group, so the same stage is shown again under another feature.
    std::set<std::string> seen;
    for (const PipelineArtifact& artifact : group.outputs) {
      if (is_index(artifact)) continue;
      // Outside the recurse layout, names that differ in their suffix alone count as one stage: of
      // "x_1a2b3c4d" and "x_5e6f7a8b" the first in index order is rendered. The recurse layout
      // compares full names and would show both.
      const std::string key = shape.recurse_layout ? artifact.output_name
                                                   : pipeline_artifact_base(artifact.output_name);
      if (!seen.insert(key).second) continue;
      append(lines,
             shape.render_section(artifact.output_name, artifact.value, mode, context, feature));
    }
  }
  return lines;
}

// --- recorded values -----------------------------------------------------------------------

std::string summary_json(const Value& value) {
  pycompat::DumpOptions options;
  options.indent = 2;
  // Sorted keys give the same text for mappings that differ in insertion order, which keeps dumps
  // comparable.
  options.sort_keys = true;
  return pycompat::dumps(value, options);
}

// The internal name is added when it is set and differs from the shown one. Display "a" with
// internal "x1" gives "`a` (internal: `x1`)" in Markdown and "a [internal=x1]" in plain text; with
// internal "a" the name stands alone. A value that is not a mapping is displayed as it is.
std::string format_feature_ref(const Value& ref, SummaryRenderMode mode) {
  if (!ref.is_dict()) return display(ref);
  const Value shown = entry(ref, "display");
  const std::string name = shown.truthy() ? display(shown) : "?";
  const Value internal = entry(ref, "internal");
  // An internal name that is not a text counts as different, whatever its displayed form looks
  // like.
  const bool differs = internal.truthy() && !(internal.is_str() && internal.as_str() == name);
  if (is_markdown(mode)) {
    return differs ? backticked(name) + " (internal: " + backticked(display(internal)) + ")"
                   : backticked(name);
  }
  return differs ? name + " [internal=" + display(internal) + "]" : name;
}

std::string format_feature_ref_list(const Value& refs, SummaryRenderMode mode) {
  // None and an empty list both read "(none)", so callers can print the line without checking
  // first. Another non-list value is displayed whole.
  if (!refs.truthy()) return "(none)";
  if (!refs.is_list()) return display(refs);
  std::vector<std::string> parts;
  for (const Value& ref : refs.as_list()) parts.push_back(format_feature_ref(ref, mode));
  return pycompat::join(", ", parts);
}

SummaryLines format_io_rows(const Value& rows, SummaryRenderMode mode) {
  if (!rows.truthy()) return {is_markdown(mode) ? "(none)" : "    (none)"};
  SummaryLines out;
  for (const Value& row : pycompat::iterate(rows)) {
    // A row that is not a mapping is still shown, without type or indentation, so odd recordings
    // stay visible.
    if (!row.is_dict()) {
      out.push_back(display(row));
      continue;
    }
    const std::string type = display(entry(row, "type", Value("?")));
    out.push_back(is_markdown(mode)
                      ? "- " + format_feature_ref(row, mode) + " \u2192 " + backticked(type)
                      : "    " + format_feature_ref(row, mode) + " : " + type);
  }
  return out;
}

SummaryLines render_catalog(const Value& catalog, SummaryRenderMode mode) {
  if (!catalog.truthy()) return {is_markdown(mode) ? "(empty)" : "    (empty)"};
  SummaryLines out;
  for (const Value& item : pycompat::iterate(catalog)) {
    // Unlike the rows of `format_io_rows`, catalog items that are not mappings leave no trace in
    // the output.
    if (!item.is_dict()) continue;
    const std::string name = format_feature_ref(item, mode);
    const std::string function = display(entry(item, "function", Value("?")));
    const std::string type = display(entry(item, "feature_type", Value("?")));
    const std::string params = summary_json(or_else(entry(item, "params"), Value::dict()));
    if (is_markdown(mode)) {
      append(out, {"", "#### " + name, "- **function**: " + backticked(function),
                   "- **feature_type**: " + backticked(type), "", "**params**:", "", "```json",
                   params, "```"});
    } else {
      out.push_back("    " + name);
      out.push_back("        function : " + function);
      out.push_back("        feature_type : " + type);
      // The dump spans several lines, so it is split to give each one the indentation of the item.
      for (std::string_view line : pycompat::splitlines(params))
        out.push_back("        " + std::string(line));
    }
  }
  return out;
}

SummaryLines render_query_attributes(const Value& query_attributes, SummaryRenderMode mode) {
  if (!query_attributes.is_dict()) return {display(query_attributes)};
  // This list fixes both the selection and the order of the output. A recorded attribute that is
  // not named here is not shown, and a named one that was not recorded is skipped.
  static constexpr std::string_view kKeys[] = {
      "select",   "select_hidden",     "where",          "group_by", "having",
      "order_by", "order_by_asc_desc", "order_by_nulls", "limit",    "offset"};
  SummaryLines out;
  for (std::string_view key : kKeys) {
    const Value* value = query_attributes.as_dict().find(key);
    if (value == nullptr) continue;
    // Both select lists hold feature references and get their short form; other mappings and lists
    // are dumped as JSON, and the remaining values take a single field.
    if (key == "select" || key == "select_hidden") {
      out.push_back(meta_line(key, Value(format_feature_ref_list(*value, mode)), mode));
    } else if (value->is_dict() || value->is_list()) {
      const std::string json = summary_json(*value);
      if (is_markdown(mode)) {
        append(out, {"", "**" + std::string(key) + "**:", "", "```json", json, "```"});
      } else {
        out.push_back(std::string(key) + ":");
        for (std::string_view line : pycompat::splitlines(json))
          out.push_back("    " + std::string(line));
      }
    } else {
      append(out, format_scalar_field(key, *value, mode));
    }
  }
  return out;
}

// --- sections shared by EXTEND and RELATED ---------------------------------------------------

std::string pipeline_stage_title(
    std::string_view output_name, const Value& feature_name,
    std::span<const std::pair<std::string_view, std::string_view>> titles,
    std::string_view index_key) {
  const std::string suffix = feature_name.is_str() && !feature_name.as_str().empty()
                                 ? " \u2014 " + backticked(feature_name.as_str())
                                 : std::string();
  // Titles are looked up without the suffix, so "stage_1a2b3c4d" finds the title of "stage". When
  // nothing matches, the full output name is returned without the feature name.
  const std::string base = pipeline_artifact_base(output_name);
  for (const auto& [key, title] : titles) {
    if (base == key) return std::string(title) + suffix;
  }
  if (base.starts_with(index_key))
    return "PIPELINE INDEX \u2014 artifact order for this feature" + suffix;
  return std::string(output_name);
}

// Returns false when the value is not a mapping. Its text has then been written already, and the
// caller must stop instead of looking for fields. `out` is assigned, not appended to, so this has
// to be the first write to it.
bool pipeline_section_head(SummaryLines& out, const std::function<std::string(const Value&)>& title,
                           const Value& value, SummaryRenderMode mode, const Value& feature_name) {
  const Value recorded = entry(value, "feature_name");
  // The name recorded in the artifact wins over the one passed in by the caller.
  out = subsection(title(recorded.truthy() ? recorded : feature_name), mode);
  if (value.is_dict()) return true;
  out.push_back(display(value));
  return false;
}

void feature_ref_line(SummaryLines& out, const Value& value, std::string_view key,
                      std::string_view label, SummaryRenderMode mode) {
  // A missing or empty reference leaves no line at all, so optional fields need no check at the
  // call site.
  if (Value ref = entry(value, key); ref.truthy())
    out.push_back(meta_line(label, Value(format_feature_ref(ref, mode)), mode));
}

void feature_ref_list_line(SummaryLines& out, const Value& value, std::string_view key,
                           std::string_view label, SummaryRenderMode mode) {
  if (Value refs = entry(value, key); refs.truthy())
    out.push_back(meta_line(label, Value(format_feature_ref_list(refs, mode)), mode));
}

SummaryLines render_pipeline_stage_section(std::string_view output_name, const Value& value,
                                           SummaryRenderMode mode, SummaryRenderContext* context,
                                           const Value& feature_name,
                                           const std::function<std::string(const Value&)>& title,
                                           std::string_view kind, std::string_view index_key,
                                           std::span<const PipelineStageRenderer> stages) {
  SummaryRenderContext own(mode);
  // Without a context from the caller a local one is used, and what it records ends with this
  // section.
  SummaryRenderContext& ctx = context ? *context : own;
  SummaryLines out;
  if (!pipeline_section_head(out, title, value, mode, feature_name)) return out;
  // Tested before the stage table, so an index artifact cannot be taken by a stage with a matching
  // prefix.
  if (output_name.starts_with(index_key)) {
    append(out, render_index_stages(value, mode, kind));
    return out;
  }
  // The first matching prefix wins, so a longer prefix must stand before a shorter one: "fetch"
  // ahead of "fetch_result" would take both.
  for (const PipelineStageRenderer& stage : stages) {
    if (output_name.starts_with(stage.prefix)) {
      stage.render(out, value, mode, ctx);
      return out;
    }
  }
  render_generic_mapping(out, value, mode, ctx);
  return out;
}

// The tests run from specific to general and the first match decides, so their order is part of
// the result.
std::string classify_pipeline_namespace(std::string_view ns, std::string_view kind,
                                        std::span<const PipelineInnerNamespace> inner,
                                        std::string_view nested_marker) {
  for (const PipelineInnerNamespace& fetch : inner) {
    const std::string last = "." + std::string(fetch.segment);
    // The doubled ending has to be tested first, because a name ending in ".reference.reference"
    // also ends in ".reference" and would otherwise be reported as the plain inner fetch.
    if (ns.ends_with(last + last)) return std::string(fetch.stack_duplicate);
    if (ns.ends_with(last)) return std::string(fetch.inner);
  }
  const std::string kind_text(kind);
  if (ns.ends_with(".rewrite_table"))
    return "BIND_VALUES rewrite side-effect (not " + kind_text + "-specific)";
  // These two are compared as whole names; a deeper namespace such as "default.default.x" goes on
  // to the marker test.
  if (ns == "default.default") return "outer SQL fetch (" + kind_text + " pipeline logs live here)";
  if (ns == "default") return "top-level user query orchestrator";
  if (ns.find(nested_marker) != std::string_view::npos) return "nested " + kind_text + " compile";
  return "other pipeline segment";
}

SummaryLines render_index_stages(const Value& value, SummaryRenderMode mode,
                                 std::string_view kind) {
  SummaryLines out{meta_line("Feature", entry(value, "feature_name", Value("?")), mode),
                   meta_line("Mode", entry(value, "mode", Value("?")), mode),
                   "Expected artifact order for this " + std::string(kind) + " feature:"};
  // Without recorded stages the default empty list leaves the heading with no rows under it.
  for (const Value& stage : pycompat::iterate(entry(value, "stages_in_order", Value::list()))) {
    out.push_back((is_markdown(mode) ? "- " : "    - ") + display(stage));
  }
  return out;
}

void render_user_query(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                       std::string_view kind) {
  const Value query = entry(value, "user_query");
  const std::string text = trimmed(query.truthy() ? display(query) : std::string());
  // A missing query and one of nothing but whitespace are treated alike, so no heading appears
  // without a query.
  if (text.empty()) return;
  out.emplace_back();
  out.push_back("User query (outer " + std::string(kind) + " expression):");
  if (is_markdown(mode)) {
    append(out, {"", "```omrel", text, "```"});
  } else {
    append(out, format_query_block(text, mode));
  }
}

void render_inner_context(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                          SummaryRenderContext& context) {
  out.push_back(meta_line("Feature", entry(value, "feature_name"), mode));
  out.push_back(meta_line("Mode", entry(value, "mode"), mode));
  out.push_back(meta_line("Inner feature count", entry(value, "inner_feature_count"), mode));
  static constexpr std::pair<std::string_view, std::string_view> kLists[] = {
      {"inner_feature_keys", "Inner scope features (passed to fetch_sql_query)"},
      {"inner_unnamed_keys", "Inner UNNAMED features"},
      {"dependency_slice_keys", "From extend_deps slice"},
      {"overwrite_keys", "From SQL_OVERWRITE / INPUT stubs"}};
  // These lists drop out when empty, while the bind and SELECT lines below are printed regardless
  // and read "(none)".
  for (const auto& [key, label] : kLists) feature_ref_list_line(out, value, key, label, mode);
  out.push_back(meta_line("Features to bind",
                          Value(format_feature_ref_list(entry(value, "features_to_bind"), mode)),
                          mode));
  out.push_back(meta_line("Inner SELECT nodes",
                          Value(format_feature_ref_list(entry(value, "final_nodes"), mode)), mode));
  const Value steps = entry(value, "supplement_steps");
  if (steps.truthy()) {
    std::vector<std::string> texts;
    for (const Value& step : pycompat::iterate(steps)) {
      // `join` needs texts, so another type raises here with the value in the message instead of
      // being converted.
      if (!step.is_str())
        throw pycompat::TypeError("supplement steps must be texts, not " + step.repr());
      texts.emplace_back(step.as_str());
    }
    out.push_back(meta_line("Supplement steps applied", Value(pycompat::join(", ", texts)), mode));
  }
  const Value overwrite = entry(value, "overwrite_query");
  const std::string query = trimmed(overwrite.truthy() ? display(overwrite) : std::string());
  // Checked after trimming, so an overwrite query of blanks gets no heading.
  if (!query.empty()) {
    out.emplace_back();
    out.emplace_back("SQL_OVERWRITE query:");
    // The query goes through the context, which allows a later section to refer back to the same
    // SQL.
    append(out, context.render_sql("SQL_OVERWRITE", query, "SQL_OVERWRITE:"));
  }
}

void render_fetch_call(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                       SummaryRenderContext& /*context*/) {
  out.push_back(meta_line("Feature", entry(value, "feature_name"), mode));
  for (std::string_view key : {"reference", "language"})
    out.push_back(meta_line(key, entry(value, key), mode));
  out.push_back(meta_line("options", or_else(entry(value, "options"), Value::list()), mode));
  for (std::string_view key : {"debug_mode", "stage_plan"})
    out.push_back(meta_line(key, entry(value, key), mode));
  out.push_back(
      meta_line("features_non_affected",
                Value(format_feature_ref_list(entry(value, "features_non_affected"), mode)), mode));
  const Value attributes = entry(value, "query_attributes");
  if (attributes.truthy()) {
    out.emplace_back();
    out.emplace_back("query_attributes:");
    append(out, render_query_attributes(attributes, mode));
  }
  const Value specific = or_else(entry(value, "local_features_specific"), Value::dict());
  // A value that is set but is not a mapping raises here, before the count and the catalog are
  // read from it. The lines appended so far remain in `out`.
  if (!specific.is_dict()) {
    throw pycompat::TypeError("local_features_specific must be a mapping, not " + specific.repr());
  }
  out.push_back(
      meta_line("local_features_specific.feature_count", entry(specific, "feature_count"), mode));
  const Value catalog = entry(specific, "catalog");
  if (catalog.truthy()) {
    out.emplace_back();
    out.emplace_back("local_features_specific.catalog:");
    append(out, render_catalog(catalog, mode));
  }
}

// Shared body of the two wrappers below. They have the four parameters that a stage's `render`
// call passes and fix the fifth, which decides whether `terminal_cte` may be shown.
void render_fetch_result(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                         SummaryRenderContext& context, bool with_terminal_cte) {
  out.push_back(meta_line("Feature", entry(value, "feature_name"), mode));
  const Value reference = entry(value, "reference");
  out.push_back(meta_line("reference", reference, mode));
  const Value terminal = entry(value, "terminal_cte");
  if (with_terminal_cte && terminal.truthy())
    out.push_back(meta_line("terminal_cte", terminal, mode));
  // Outputs keep their heading and read "(none)" when empty, whereas inputs are left out together
  // with theirs.
  out.emplace_back("query_outputs:");
  append(out, format_io_rows(entry(value, "query_outputs"), mode));
  const Value inputs = entry(value, "query_inputs");
  if (inputs.truthy()) {
    out.emplace_back();
    out.emplace_back("query_inputs:");
    append(out, format_io_rows(inputs, mode));
  }
  const Value sql = entry(value, "query_sql");
  // The role names the origin of the SQL: reference "r1" gives "fetch_sql_query (r1)", and without
  // a reference it reads "fetch_sql_query (inner)".
  const std::string role =
      "fetch_sql_query (" + (reference.truthy() ? display(reference) : std::string("inner")) + ")";
  append(out, context.render_sql(role, sql.truthy() ? display(sql) : std::string(), "query_sql:"));
}

void render_fetch_query_result(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                               SummaryRenderContext& context) {
  render_fetch_result(out, value, mode, context, true);
}

void render_legacy_fetch_response(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                                  SummaryRenderContext& context) {
  render_fetch_result(out, value, mode, context, false);
}

void render_join_on(SummaryLines& out, const Value& join_on, SummaryRenderMode mode) {
  // The condition may be recorded as a mapping or as a plain value. A mapping gets its first line
  // even when its display text is empty, while an empty plain value gets none.
  if (join_on.is_dict()) {
    out.push_back(meta_line("LEFT JOIN ON", entry(join_on, "display", Value("")), mode));
    const Value internal = entry(join_on, "internal");
    if (internal.truthy()) out.push_back(meta_line("LEFT JOIN ON (internal)", internal, mode));
  } else if (join_on.truthy()) {
    out.push_back(meta_line("LEFT JOIN ON", join_on, mode));
  }
}

void render_sub_cte_body(SummaryLines& out, const Value& sub_name, const Value& sub_body,
                         SummaryRenderContext& context) {
  const std::string name = display(sub_name);
  const std::string body = sub_body.truthy() ? display(sub_body) : std::string();
  if (!body.empty()) {
    // When the context already knows this SQL under a role, one line pointing to that role
    // replaces the body. An unknown body or an empty role goes on to the full rendering below, as
    // does an empty body.
    if (std::optional<std::string> role = context.sql_reference(body); role && !role->empty()) {
      out.emplace_back();
      out.push_back("Sub-CTE " + backticked(name) + " body: " + same_sql_reference(*role));
      return;
    }
  }
  append(out, context.render_sql("sub-CTE body", body, "Sub-CTE " + backticked(name) + " body:"));
}

void render_generic_mapping(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                            SummaryRenderContext& context) {
  // `as_dict` needs a mapping; `render_pipeline_stage_section` ensures this by returning early
  // when `pipeline_section_head` gives false. Fields appear in the order in which the mapping
  // yields them.
  for (const auto& item : value.as_dict()) {
    if (!item.key.is_str())
      throw pycompat::TypeError("artefact keys must be texts, not " + item.key.repr());
    const std::string_view key = item.key.as_str();
    // The key decides, not the value: "sql" anywhere in it, in upper or lower case, selects SQL
    // rendering, so "final_SQL" qualifies. This is tested before the list case, so a list under
    // such a key is rendered as SQL text too.
    if (key.ends_with("_sql") || pycompat::lower(key).find("sql") != std::string::npos) {
      append(out, format_sql_field(key, item.value.truthy() ? display(item.value) : std::string(),
                                   mode, &context));
    } else if (item.value.is_list()) {
      out.push_back(meta_line(key, Value(joined_display(item.value)), mode));
    } else {
      append(out, format_scalar_field(key, item.value, mode));
    }
  }
}

}  // namespace lumora::shared
