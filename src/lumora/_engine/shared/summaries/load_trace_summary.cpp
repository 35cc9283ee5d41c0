/*
 * Turns the recorded feature load events of a request into Markdown bullet lines. The page
 * generator gives `scoped_page` a callback that walks one trace and hands each mapping in it to
 * `event_lines`. That function writes a head line for the event, then picks a detail writer from a
 * table by the event's kind. The writers append to the same list of lines, so the order of the
 * calls is the order on the page, and they turn feature names into readable ones through the
 * resolver they are passed.
 */
#include "lumora/_engine/shared/summaries/load_trace_summary.hpp"

#include "lumora/_engine/shared/debug/feature_intake.hpp"
#include "lumora/_engine/shared/summaries/summary_text.hpp"

namespace lumora::shared::summaries {

using pycompat::Value;

namespace {

// How many names a line shows: skipped lists, expansions and the long name lists.
constexpr std::size_t kSkippedLimit = 8;
// Caps the expansion rows and also the `unnamed_keys` names of a RELATED event.
constexpr std::size_t kExpansionLimit = 10;
constexpr std::size_t kNameLimit = 12;

using Lines = std::vector<std::string>;

// A value that holds something (not None, empty, zero or false).
const Value* set_field(const Value& event, std::string_view name) {
  // Zero counts as not set here, so fields where 0 is a real answer go through `valued_field`
  // instead.
  const Value* v = field(event, name);
  return v != nullptr && v->truthy() ? v : nullptr;
}
// A value that is present and not None.
const Value* valued_field(const Value& event, std::string_view name) {
  // Keeps zero and empty values: an `iteration` of 0 still gets its line, which `set_field` would
  // suppress.
  const Value* v = field(event, name);
  return v != nullptr && !v->is_none() ? v : nullptr;
}

// The number in brackets is the length of the whole list, while `limit` is passed on for the names
// alone. With 15 pending names and a limit of 12 the label still reads "pending (15)".
void counted_names(Lines& lines, const FeatureNameResolver& r, const Value& event,
                   std::string_view name, std::string_view label, std::size_t limit) {
  const Value* list = list_field(event, name);
  if (list == nullptr) return;
  lines.push_back("  - " + std::string(label) + " (" + std::to_string(list->as_list().size()) +
                  "): " + resolved_names(r, *list, limit));
}

// Writes no total, unlike `counted_names`. The default limit is the largest `size_t`, so callers
// that leave it out, such as the one for `loaded`, set no practical cap.
void listed_names(Lines& lines, const FeatureNameResolver& r, const Value& event,
                  std::string_view name, std::string_view label,
                  std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  if (const Value* list = list_field(event, name, true)) {
    lines.push_back("  - " + std::string(label) + ": " + resolved_names(r, *list, limit));
  }
}

// A recorded 0 is still shown, since an empty result is worth seeing in a trace; a missing or None
// value leaves no line.
void keys_after(Lines& lines, const Value& event) {
  if (const Value* v = valued_field(event, "keys_after")) {
    lines.push_back("  - keys_after: " + display_text(*v));
  }
}

void load_features(Lines& lines, const FeatureNameResolver& r, const Value& event) {
  if (const Value* requested = list_field(event, "requested")) {
    const std::size_t n = requested->as_list().size();
    lines.push_back("  - requested (" + std::to_string(n) +
                    "): " + resolved_names(r, *requested, kNameLimit));
    // The test is strict, so exactly 12 names get no extra line, while 15 names give "… and 3
    // more". It also keeps the unsigned subtraction from wrapping.
    if (n > kNameLimit) {
      lines.push_back("  - \u2026 and " + std::to_string(n - kNameLimit) + " more");
    }
  }
  listed_names(lines, r, event, "loaded", "loaded");
  listed_names(lines, r, event, "skipped_already_present", "skipped (already present)",
               kSkippedLimit);
  listed_names(lines, r, event, "skipped_unnamed", "skipped (UNNAMED)", kSkippedLimit);
  keys_after(lines, event);
}

void load_unnamed_features(Lines& lines, const FeatureNameResolver& r, const Value& event) {
  if (const Value* expanded = list_field(event, "expanded", true)) {
    const auto& rows = expanded->as_list();
    // The limit counts positions in the list, not lines written. A row that is not a mapping uses
    // up its place, so ten rows with one such row give nine lines. The remainder below is likewise
    // taken from the row count: 13 rows give "3 more expansions".
    for (std::size_t i = 0; i < rows.size() && i < kExpansionLimit; ++i) {
      if (!rows[i].is_dict()) continue;
      lines.push_back("  - expand `" + r.resolve(field_text(rows[i], "unnamed", "?")) + "` from `" +
                      r.resolve(field_text(rows[i], "parent", "?")) + "`");
    }
    if (rows.size() > kExpansionLimit) {
      lines.push_back("  - \u2026 and " + std::to_string(rows.size() - kExpansionLimit) +
                      " more expansions");
    }
  }
  const Value* before = valued_field(event, "keys_before");
  const Value* after = valued_field(event, "keys_after");
  // Both sides are needed for the arrow line; with one of them missing nothing is written. Zero is
  // a valid side, so 0 → 5 is shown.
  if (before != nullptr && after != nullptr) {
    lines.push_back("  - keys: " + display_text(*before) + " \u2192 " + display_text(*after));
  }
}

void preload_registry_deps(Lines& lines, const FeatureNameResolver& r, const Value& event) {
  if (const Value* v = valued_field(event, "iteration")) {
    lines.push_back("  - iteration: " + display_text(*v));
  }
  counted_names(lines, r, event, "pending", "pending", kNameLimit);
  keys_after(lines, event);
}

void related_inner_local_features(Lines& lines, const FeatureNameResolver& r, const Value& event) {
  lines.push_back("  - RELATED `" + r.resolve(field_text(event, "feature_final", "?")) +
                  "` mode=" + field_text(event, "mode", "?"));
  counted_names(lines, r, event, "unnamed_keys", "unnamed_keys", kExpansionLimit);
  // Gives the total without names, where `extend_deps_slice` lists the names of its own
  // `result_keys`.
  if (const Value* keys = list_field(event, "result_keys")) {
    lines.push_back("  - result_keys (" + std::to_string(keys->as_list().size()) + " total)");
  }
}

void extend_deps_slice(Lines& lines, const FeatureNameResolver& r, const Value& event) {
  lines.push_back("  - anchor: `" + r.resolve(field_text(event, "anchor", "?")) + "`");
  counted_names(lines, r, event, "result_keys", "result_keys", kNameLimit);
  listed_names(lines, r, event, "unnamed_keys", "unnamed_keys");
}

using DetailWriter = void (*)(Lines&, const FeatureNameResolver&, const Value&);
// Maps an event kind to the function that writes its details. A new kind needs a row here with the
// exact recorded text and a writer of the same signature; a kind without a row still gets its head
// line.
constexpr std::pair<std::string_view, DetailWriter> kDetailWriters[] = {
    {"load_features", load_features},
    {"load_unnamed_features", load_unnamed_features},
    {"preload_registry_deps", preload_registry_deps},
    {"related_inner_local_features", related_inner_local_features},
    {"extend_deps_slice", extend_deps_slice},
};

void event_lines(Lines& lines, const FeatureNameResolver& r, const Value& event) {
  const std::string kind = field_text(event, "event", "?");
  std::string line = "- **" + kind + "**";
  // An empty caller or reference is left out, so the head line has no empty pair of backticks.
  if (const Value* caller = set_field(event, "caller"))
    line += " (`" + display_text(*caller) + "`)";
  if (const Value* reference = set_field(event, "reference")) {
    line += " @ `" + display_text(*reference) + "`";
  }
  lines.push_back(std::move(line));
  // The head line is already stored at this point, so the detail lines land directly beneath it.
  // The search ends at the first match, and "?" matches no row.
  for (const auto& [name, writer] : kDetailWriters) {
    if (kind == name) {
      writer(lines, r, event);
      return;
    }
  }
}

}  // namespace

std::string generate_load_trace_summary_md(const Value& output_dict) {
  return scoped_page(
      output_dict, namespace_lists(output_dict, kFeatureIntakeTraceKey),
      {"# Feature load trace", "",
       "Append log of `load_features`, `load_unnamed_features`, nested preload, and EXTEND "
       "dependency slices.",
       "Use to confirm whether a name was requested, loaded, or expanded from "
       "`unnamed_dependencies`.",
       ""},
      [](Lines& lines, const FeatureNameResolver& r, const std::string&, const Value& trace) {
        // Events that are not mappings are skipped without a line, because the field lookups need
        // named entries.
        for (const Value& event : trace.as_list()) {
          if (event.is_dict()) event_lines(lines, r, event);
        }
      },
      {"## What to read next", "",
       "1. If lookup is UNNAMED \u2014 check `load_unnamed_features` / `extend_deps_slice` for "
       "parent expansion.",
       "2. If lookup is qualified LU.* \u2014 check `preload_registry_deps` pending vs "
       "`load_features` loaded.",
       "3. `_registry_feature_missing_diagnostic.md` \u2014 includes matching trace entries when "
       "present.",
       ""});
}

// Passes the generator itself and not a finished page, so the page is built inside the shared
// helper, which also receives the text for a failure.
void write_load_trace_summary(const std::string& request_dir, const Value& output_dict) {
  write_request_document(request_dir, output_dict, generate_load_trace_summary_md,
                         "_load_trace_summary.md", "Failed to generate feature load trace summary");
}

}  // namespace lumora::shared::summaries
