/*
 * Builds a Markdown page about failed feature lookups and hands it to the request directory
 * writer. The page generator gives scoped_page the namespace records, fixed opening and closing
 * lines, and section as the callback that fills in one record. section appends to a shared line
 * list and calls trace_entry_line for the load trace rows. Feature names mostly pass through the
 * FeatureNameResolver before display, while registry hits and inner scope hits are printed as
 * recorded. Optional parts of a record are tested one by one, so a partly filled record still
 * gives a readable section.
 */
#include "lumora/_engine/shared/summaries/registry_feature_missing.hpp"

#include "lumora/_engine/shared/summaries/summary_text.hpp"

namespace lumora::shared::summaries {

using pycompat::Value;

namespace {

// Caps the names printed, not the count beside them: the heading in section still gives the full
// number of keys.
constexpr std::size_t kLocalKeysLimit = 20;
// Applies separately to the loaded and the pending names of one trace entry, which keeps each
// entry on a single short line.
constexpr std::size_t kTraceNamesLimit = 4;
constexpr std::size_t kTraceExpansionsLimit = 3;

using Lines = std::vector<std::string>;

// Condenses one trace entry into a nested bullet. Event comes first, then whichever optional parts
// are present, so an entry with only an event named "load" gives "  - load".
std::string trace_entry_line(const FeatureNameResolver& r, const Value& entry) {
  std::string line = "  - " + field_text(entry, "event", "?");
  // The null test must come first because the field may be absent; the truthy test then drops an
  // empty or None caller, which would otherwise print as empty parentheses.
  if (const Value* caller = field(entry, "caller"); caller != nullptr && caller->truthy()) {
    line += " (" + display_text(*caller) + ")";
  }
  if (const Value* loaded = list_field(entry, "loaded", true)) {
    line += " loaded=" + resolved_names(r, *loaded, kTraceNamesLimit);
  }
  if (const Value* pending = list_field(entry, "pending", true)) {
    line += " pending=" + resolved_names(r, *pending, kTraceNamesLimit);
  }
  if (const Value* expanded = list_field(entry, "expanded", true)) {
    const auto& rows = expanded->as_list();
    // The limit counts positions, not printed rows, so a row that is not a dict uses up one of the
    // three places. With five rows of which the second is malformed, only the first and third are
    // printed, and nothing marks the rest as left out.
    for (std::size_t i = 0; i < rows.size() && i < kTraceExpansionsLimit; ++i) {
      if (!rows[i].is_dict()) continue;
      line += " expand `" + r.resolve(field_text(rows[i], "unnamed", "?")) + "`\u2190`" +
              r.resolve(field_text(rows[i], "parent", "?")) + "`";
    }
  }
  // Only the count is shown here, unlike the loaded and pending lists, whose names are spelled
  // out.
  if (const Value* keys = list_field(entry, "unnamed_keys", true)) {
    line += " unnamed_keys=" + std::to_string(keys->as_list().size());
  }
  return line;
}

// Appends the bullets for one namespace record. The namespace name serves as the fallback when the
// record holds no reference of its own.
void section(Lines& lines, const FeatureNameResolver& r, const std::string& ns,
             const Value& record) {
  const std::string lookup = field_text(record, "lookup_name", "?");
  lines.push_back("- reference: `" + field_text(record, "reference", ns) + "`");
  lines.push_back("- lookup: `" + r.resolve(lookup) + "`");
  if (const Value* bare = field(record, "bare_suffix"); bare != nullptr && bare->truthy()) {
    lines.push_back("- bare suffix: `" + r.resolve(display_text(*bare)) + "`");
  }
  lines.push_back("- registry_hit (qualified): `" +
                  field_text(record, "registry_hit_qualified", "None") + "`");
  lines.push_back("- registry_hit (bare): `" + field_text(record, "registry_hit_bare", "None") +
                  "`");
  if (const Value* available = list_field(record, "available_features")) {
    lines.push_back("- available (" + std::to_string(available->as_list().size()) +
                    "): " + resolved_names(r, *available));
  }
  if (const Value* keys = list_field(record, "local_feature_keys", true)) {
    // With 25 keys the heading says 25, the name list is capped at 20 and the extra bullet says 5
    // more. The comparison also protects the unsigned subtraction, which would wrap round for
    // fewer than 20 keys; exactly 20 adds no bullet.
    const std::size_t n = keys->as_list().size();
    lines.push_back("- local_feature_keys (" + std::to_string(n) +
                    "): " + resolved_names(r, *keys, kLocalKeysLimit));
    if (n > kLocalKeysLimit) {
      lines.push_back("  - \u2026 and " + std::to_string(n - kLocalKeysLimit) + " more");
    }
  }
  // The nested value has to be a dict before list_field may look for final_nodes inside it.
  if (const Value* deps = field(record, "fetch_sql_query__registry_deps");
      deps && deps->is_dict()) {
    if (const Value* final_nodes = list_field(*deps, "final_nodes")) {
      std::vector<Value> resolved;
      for (const Value& name : final_nodes->as_list()) {
        resolved.emplace_back(r.resolve(display_text(name)));
      }
      lines.push_back("- fetch final_nodes: " + Value::list(std::move(resolved)).str());
    }
  }
  if (const Value* hits = list_field(record, "inner_scope_hits", true)) {
    // The count covers the whole list, while the loop skips hits that are not dicts, so fewer rows
    // than announced can follow. The trace entries below work the same way.
    lines.push_back("- inner scope hits (" + std::to_string(hits->as_list().size()) + "):");
    for (const Value& hit : hits->as_list()) {
      if (!hit.is_dict()) continue;
      lines.push_back("  - `" + field_text(hit, "namespace", "None") + "." +
                      field_text(hit, "artifact", "None") + "` feature=`" +
                      field_text(hit, "feature_name", "None") +
                      "` in_inner=" + field_text(hit, "lookup_in_inner_keys", "None") +
                      " in_unnamed=" + field_text(hit, "lookup_in_unnamed_keys", "None") +
                      " in_slice=" + field_text(hit, "lookup_in_dependency_slice", "None"));
    }
  }
  if (const Value* trace = list_field(record, "load_trace_summary", true)) {
    lines.push_back("- matching feature_intake__trace entries (" +
                    std::to_string(trace->as_list().size()) + "):");
    for (const Value& entry : trace->as_list()) {
      if (entry.is_dict()) lines.push_back(trace_entry_line(r, entry));
    }
  }
  if (const Value* causes = list_field(record, "likely_causes", true)) {
    lines.push_back("- likely causes:");
    for (const Value& cause : causes->as_list()) lines.push_back("  - " + display_text(cause));
  }
}

}  // namespace

std::string generate_registry_feature_missing_diagnostic_md(const Value& output_dict) {
  return scoped_page(
      output_dict, namespace_records(output_dict, "registry_feature_missing_diagnostic"),
      {"# Registry feature not found diagnostic", "",
       "Triggered by `UE/REGISTRY-FEATURE-NOT-FOUND` during feature resolution.", ""},
      section,
      {"## What to read next", "",
       "1. `_load_trace_summary.md` \u2014 was the lookup name requested, loaded, or expanded "
       "from unnamed deps?",
       "2. `fetch_sql_query__registry_deps.json` in the failing reference \u2014 entry keys vs "
       "final_nodes.",
       "3. `specific_at_entry` / `specific_after_compute_per_layer` in the same nested scope.",
       "4. Orchestrator `local_features_base` \u2014 persisted features present under qualified "
       "names.",
       "5. `debugging-with-logging.mdc` \u2014 hypothesis catalog H8 / H8b.", ""});
}

void write_registry_feature_missing_diagnostic(const std::string& request_dir,
                                               const Value& output_dict) {
  write_request_document(request_dir, output_dict, generate_registry_feature_missing_diagnostic_md,
                         "_registry_feature_missing_diagnostic.md",
                         "Failed to generate REGISTRY-FEATURE-NOT-FOUND diagnostic");
}

}  // namespace lumora::shared::summaries
