/*
 * Renders one record of the "default" dictionary as Markdown: a fixed introduction, a section per
 * feature list and a fixed closing note. Two tables settle which fields are read, in what order
 * and under which headings, and one lambda turns a table row into a section. Feature names pass
 * through a resolver built from the same store. The writer hands the generator to
 * write_request_document with the file name and the failure message.
 */
#include "lumora/_engine/shared/summaries/closure_setup_report.hpp"

#include "lumora/_engine/shared/summaries/summary_text.hpp"

namespace lumora::shared::summaries {

using pycompat::Value;

namespace {

// `field` is the key looked up in the record, `heading` the printed title without its count. Both
// view string literals, so they stay valid for the whole run.
struct Section {
  std::string_view field;
  std::string_view heading;
};

// Shown whenever the field is a list, "(empty)" standing for an empty one.
constexpr Section kListedSections[] = {
    {"select_outputs", "SELECT outputs"},
    {"closure_seed_feature_names", "Closure seeds (SELECT + WHERE/HAVING/GROUP BY/ORDER BY)"},
    {"all_local_feature_names", "All local feature definitions in query"},
    {"reachable_from_closure_seeds", "Reachable from closure seeds (graph upstream)"},
    {"nodes_off_closure", "Marked off-closure (pruned local defs)"},
    {"kept_local_feature_names", "Kept local definitions"},
    {"final_nodes", "**final_nodes \u2192 set_final_nodes()**"},
};
// Shown only when the field is a non-empty list.
constexpr Section kDifferenceSections[] = {
    {"closure_seeds_not_in_local_features",
     "Closure seeds not defined locally (loaded via registry)"},
    {"closure_seeds_added_to_final_nodes", "Closure seeds added beyond kept local defs"},
    {"local_features_not_in_select_outputs", "Local defs not in SELECT outputs"},
};

}  // namespace

// `output_dict` has to be a dictionary; the two levels below it are checked here and give the
// empty text when missing or of another type.
std::string generate_closure_setup_report_md(const Value& output_dict) {
  const Value* defaults = output_dict.as_dict().find("default");
  if (defaults == nullptr || !defaults->is_dict()) return "";
  const Value* record = defaults->as_dict().find("closure_setup_report");
  if (record == nullptr || !record->is_dict()) return "";
  const FeatureNameResolver r = build_resolver_from_output_dict(output_dict, "default");
  std::vector<std::string> lines = {
      "# Orchestrator closure setup", "",
      "How `local_features_base` seeds and pruning are chosen before `set_final_nodes()`.", ""};
  // `listed` sets the rule for an empty list, and its negation asks list_field for a non-empty
  // one. An empty "kept_local_feature_names" gives "## Kept local definitions (0)" and "(empty)",
  // while an empty "local_features_not_in_select_outputs" gives no section.
  auto add = [&](const Section& section, bool listed) {
    const Value* list = list_field(*record, section.field, !listed);
    if (list == nullptr) return;
    std::string names = resolved_names(r, *list);
    lines.push_back("## " + std::string(section.heading) + " (" +
                    std::to_string(list->as_list().size()) + ")");
    lines.push_back(names.empty() ? "(empty)" : std::move(names));
    lines.push_back("");
  };
  for (const Section& section : kListedSections) add(section, true);
  for (const Section& section : kDifferenceSections) add(section, false);
  // This note is the same in every document and does not depend on the record.
  lines.insert(lines.end(),
               {"## Expected behavior", "",
                "- WHERE-only features appear in **closure seeds** and in **final_nodes**.",
                "- They may be absent from **all local feature definitions** (registry refs).",
                "- Compare with `_final_nodes_log.md` call from `orchestrator`.", ""});
  return join_lines(lines);
}

void write_closure_setup_report(const std::string& request_dir, const Value& output_dict) {
  write_request_document(request_dir, output_dict, generate_closure_setup_report_md,
                         "_closure_setup_report.md",
                         "Failed to generate orchestrator closure setup summary");
}

}  // namespace lumora::shared::summaries
