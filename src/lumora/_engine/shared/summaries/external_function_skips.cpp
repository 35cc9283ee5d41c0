/*
 * Lists the skipped features of each namespace with the EXTRACT bases noted for them.
 * namespace_lists picks the skip records out of the store, and scoped_page lays out the page and
 * calls the lambda for the lines of each namespace. Feature names go through the resolver before
 * they are printed.
 */
#include "lumora/_engine/shared/summaries/external_function_skips.hpp"

#include "lumora/_engine/shared/summaries/summary_text.hpp"

namespace lumora::shared::summaries {

using pycompat::Value;

std::string generate_external_function_skips_md(const Value& output_dict) {
  return scoped_page(
      output_dict, namespace_lists(output_dict, "rewrite_function_external__skipped"),
      {"# rewrite_function_external skipped", "",
       "EXTERNAL_SQL / EXTERNAL_VIEW features not split because no EXTRACT fields were "
       "discovered (H7).",
       ""},
      [](std::vector<std::string>& lines, const FeatureNameResolver& r, const std::string&,
         const Value& skipped) {
        // With names the resolver leaves alone, a record reads "- `f`: reason" and each of its
        // bases "  - EXTRACT `e` base=`b` resolved=`c`" below it. Missing texts show as "?".
        for (const Value& record : skipped.as_list()) {
          if (!record.is_dict()) continue;
          lines.push_back("- `" + r.resolve(field_text(record, "feature", "?")) +
                          "`: " + field_text(record, "reason", "?"));
          const Value* bases = list_field(record, "extract_bases");
          // The record's own line is already out, so a record without bases loses only the nested
          // lines.
          if (bases == nullptr) continue;
          for (const Value& base : bases->as_list()) {
            if (!base.is_dict()) continue;
            lines.push_back("  - EXTRACT `" + r.resolve(field_text(base, "extract", "?")) +
                            "` base=`" + r.resolve(field_text(base, "base", "?")) + "` resolved=`" +
                            r.resolve(field_text(base, "resolved_base", "?")) + "`");
          }
        }
      },
      {});
}

void write_external_function_skips(const std::string& request_dir, const Value& output_dict) {
  write_request_document(request_dir, output_dict, generate_external_function_skips_md,
                         "_external_function_skips.md",
                         "Failed to generate rewrite_function_external skipped summary");
}

}  // namespace lumora::shared::summaries
