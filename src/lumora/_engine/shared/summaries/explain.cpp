/*
 * Gathers the EXPLAIN artefacts named in kSections from the "default" dictionary and writes them
 * as one Markdown file. render_payload turns each value into text, which is cut to a fixed length
 * and fenced. The target directory comes from the stage bounds when they are given.
 */
#include "lumora/_engine/shared/summaries/explain.hpp"

#include <filesystem>

#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/summaries/summary_text.hpp"
#include "pycompat/json.hpp"

namespace lumora::shared::summaries {

using pycompat::Value;

namespace {

constexpr std::string_view kSections[] = {"feature_graph_parsed", "feature_graph_base",
                                          "feature_details", "used_global_properties"};
// Counted in code points and applied to each section on its own; the truncation note is added on
// top of it.
constexpr std::size_t kPayloadLimit = 8000;

// An object offering explain_json is first replaced by that method's result. Dictionaries and
// lists then become indented JSON, and everything else its display text.
std::string render_payload(const Value& value) {
  Value payload = value;
  if (value.is_object() && value.as_object().get_attr("explain_json")) {
    payload = value.as_object().call_method("explain_json", {}, {});
  }
  if (!payload.is_dict() && !payload.is_list()) return display_text(payload);
  pycompat::DumpOptions options;
  options.indent = 2;
  // A nested value that JSON cannot express is written as its display text, so it does not end the
  // dump.
  options.default_fn = [](const Value& v) { return Value(display_text(v)); };
  return pycompat::dumps(payload, options);
}

}  // namespace

void write_explain_summary(const std::string& request_dir, const Value& output_dict,
                           const StageBounds* stage_bounds) {
  if (!is_explain_request(output_dict)) return;
  const Value* segment = output_dict.as_dict().find("default");
  if (segment == nullptr || !segment->is_dict()) return;
  std::vector<std::string> lines = {
      "# EXPLAIN summary", "",
      "Human-readable view of EXPLAIN artifacts in the `default` namespace.", ""};
  for (const std::string_view key : kSections) {
    const Value* value = segment->as_dict().find(key);
    // Absent and None artefacts get no heading; if that leaves no section, the file is still
    // written with its introduction.
    if (value == nullptr || value->is_none()) continue;
    lines.push_back("## `" + std::string(key) + "`");
    lines.push_back("");
    std::string text = render_payload(*value);
    if (cut_code_points(text, kPayloadLimit)) text += "\n... (truncated)";
    lines.push_back("```json\n" + text + "\n```");
    lines.push_back("");
  }
  const std::filesystem::path dir = stage_bounds != nullptr
                                        ? std::filesystem::path(orchestrator_summary_dir(
                                              request_dir, "default", "explain", *stage_bounds))
                                        : std::filesystem::path(request_dir) / "explain";
  std::filesystem::create_directories(dir);
  write_text_file((dir / "_summary.md").string(), join_lines(lines));
}

}  // namespace lumora::shared::summaries
