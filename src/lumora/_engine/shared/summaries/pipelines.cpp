/*
 * Writes the summary files of one namespace by running each installed set of generators in turn. A
 * fixed table supplies the file names and the log message, and a process-wide array supplies the
 * generators; both are read with the same index. Generators must therefore be installed before the
 * writer runs, or their kind is passed over.
 */
#include "lumora/_engine/shared/summaries/pipelines.hpp"

#include <filesystem>

#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/summaries/summary_text.hpp"

namespace lumora::shared::summaries {

using pycompat::Value;

namespace {

struct KindFiles {
  std::string_view text_suffix;
  std::string_view markdown_name;
  std::string_view markdown_suffix;
  std::string_view failure_event;
};

// Row order must follow `PipelineKind`, since the loop below uses one index for this table and for
// the generators. Swapping rows would file one kind's text under another's name.
constexpr KindFiles kKindFiles[] = {
    {".recurse pipeline summary.txt", "_recurse_pipeline_summary.md",
     ".recurse_pipeline_summary_formatted.md", "Failed to generate recurse pipeline summary"},
    {".related pipeline summary.txt", "_related_pipeline_summary.md",
     ".related_pipeline_summary_formatted.md", "Failed to generate related pipeline summary"},
    {".extend pipeline summary.txt", "_extend_pipeline_summary.md",
     ".extend_pipeline_summary_formatted.md", "Failed to generate extend pipeline summary"},
};

}  // namespace

std::array<PipelineSummaryGenerators, 3>& pipeline_summary_generators() {
  // Starts with empty functions; whoever installs a kind assigns through the returned reference.
  static std::array<PipelineSummaryGenerators, 3> generators;
  return generators;
}

void write_pipeline_summaries(const Value& output_dict,
                              const std::map<std::string, std::string>& index_mapping,
                              const std::string& namespace_, const std::string& namespace_dir,
                              const std::string& summary_idx_str) {
  const std::filesystem::path dir(namespace_dir);
  for (std::size_t kind = 0; kind < std::size(kKindFiles); ++kind) {
    const KindFiles& files = kKindFiles[kind];
    // The try block sits inside the loop so that a failure moves on to the next kind.
    try {
      const PipelineSummaryGenerators& g = pipeline_summary_generators()[kind];
      // Calling an empty `std::function` throws, so a partly installed kind is skipped here
      // without a warning.
      if (!g.has_entry || !g.text || !g.markdown) continue;
      if (!g.has_entry(output_dict, namespace_)) continue;
      const std::optional<std::string> text = g.text(output_dict, index_mapping, namespace_);
      if (!text || text->empty()) continue;
      // Written before the Markdown is generated: if that step fails or answers nothing, the text
      // file remains.
      write_text_file((dir / (summary_idx_str + std::string(files.text_suffix))).string(), *text);
      const std::optional<std::string> markdown =
          g.markdown(output_dict, index_mapping, namespace_);
      if (!markdown || markdown->empty()) continue;
      write_text_file((dir / files.markdown_name).string(), *markdown);
      write_text_file((dir / (summary_idx_str + std::string(files.markdown_suffix))).string(),
                      *markdown);
    } catch (const std::exception& e) {
      get_logger().warning(files.failure_event,
                           {{"error", std::string(e.what())}, {"namespace", namespace_}});
    }
  }
}

}  // namespace lumora::shared::summaries
