/*
 * Builds a page with a section for each namespace that holds a diagnostic record.
 * namespace_records finds the records, and scoped_page puts the fixed introduction before them and
 * the reading list after them, calling `section` for the lines between. Past the reference line,
 * each part of a section depends on its own field, so an incomplete record gives a shorter
 * section.
 */
#include "lumora/_engine/shared/summaries/input_unrewritten.hpp"

#include "lumora/_engine/shared/summaries/summary_text.hpp"

namespace lumora::shared::summaries {

using pycompat::Value;

namespace {

using Lines = std::vector<std::string>;

void section(Lines& lines, const FeatureNameResolver& r, const std::string& ns,
             const Value& record) {
  // The namespace stands in when the record names no reference.
  lines.push_back("- reference: `" + field_text(record, "reference", ns) + "`");
  // An empty list is still reported, as "(0)". The binders and likely causes below pass `true` to
  // list_field, so their lines vanish when the list is empty.
  if (const Value* survivors = list_field(record, "surviving_inputs")) {
    lines.push_back("- surviving INPUTs (" + std::to_string(survivors->as_list().size()) +
                    "): " + resolved_names(r, *survivors));
  }
  if (const Value* details = list_field(record, "surviving_details")) {
    lines.push_back("- detail:");
    for (const Value& detail : details->as_list()) {
      if (!detail.is_dict()) continue;
      // Each level is indented by two more spaces, which makes Markdown nest the binders under
      // their INPUT and the INPUTs under "detail".
      lines.push_back("  - " + r.resolve(field_text(detail, "name", "?")) + ": tier `" +
                      field_text(detail, "tier", "?") + "`");
      const Value* binders = list_field(detail, "binders", true);
      if (binders == nullptr) continue;
      for (const Value& binder : binders->as_list()) {
        if (!binder.is_dict()) continue;
        // A missing in_structural_closure prints as None, which keeps it apart from a recorded
        // false.
        lines.push_back("    - binder " + r.resolve(field_text(binder, "name", "?")) + ": tier `" +
                        field_text(binder, "tier", "?") + "`, in_structural_closure=" +
                        field_text(binder, "in_structural_closure", "None"));
      }
    }
  }
  if (const Value* causes = list_field(record, "likely_causes", true)) {
    lines.push_back("- likely causes:");
    for (const Value& cause : causes->as_list()) lines.push_back("  - " + display_text(cause));
  }
  // Only an absent or None value drops this line; an empty grouping is printed, since it differs
  // from having no record of one.
  if (const Value* grouped = field(record, "rewrite_tables__grouped_features");
      grouped != nullptr && !grouped->is_none()) {
    lines.push_back("- grouped_features: `" + display_text(*grouped) + "`");
  }
  // Once the result is a dictionary both lines appear, with None for a key it lacks.
  if (const Value* result = field(record, "rewrite_tables__result"); result && result->is_dict()) {
    lines.push_back("- skipped_groups: `" + field_text(*result, "skipped_groups", "None") + "`");
    lines.push_back("- ungrouped_rewrites: `" + field_text(*result, "ungrouped_rewrites", "None") +
                    "`");
  }
}

}  // namespace

std::string generate_input_unrewritten_diagnostic_md(const Value& output_dict) {
  return scoped_page(
      output_dict, namespace_records(output_dict, "input_unrewritten_diagnostic"),
      {"# INPUT not rewritten diagnostic", "",
       "Triggered by `AE/INPUT-NOT-REWRITTEN` during nested fetch / table rewrite.", ""},
      section,
      {"## What to read next", "",
       "1. `_closure_evolution.md` in the failing nested scope \u2014 tier moves to "
       "`unused`.",
       "2. `rewrite_tables__closure_context.json` \u2014 INPUT vs binder tiers at rewrite "
       "entry.",
       "3. `debugging-with-logging.mdc` \u2014 hypothesis catalog H1\u2013H3.", ""});
}

void write_input_unrewritten_diagnostic(const std::string& request_dir, const Value& output_dict) {
  write_request_document(request_dir, output_dict, generate_input_unrewritten_diagnostic_md,
                         "_input_unrewritten_diagnostic.md",
                         "Failed to generate INPUT-NOT-REWRITTEN diagnostic");
}

}  // namespace lumora::shared::summaries
