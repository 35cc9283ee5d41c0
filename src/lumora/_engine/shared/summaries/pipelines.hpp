#pragma once
// The pipeline summaries of one nested namespace: for RECURSE, RELATED and EXTEND, in this
// order, the plain-text summary and its Markdown rendering written into the namespace's
// directory, when the namespace holds a pipeline entry of that kind. The renderers belong
// to the pipeline summary modules, which fill `pipeline_summary_generators()`; a kind whose
// renderers are not installed writes nothing.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "pycompat/value.hpp"

namespace lumora::shared::summaries {

struct PipelineSummaryGenerators {
  // Whether the namespace holds a pipeline entry of the kind.
  std::function<bool(const pycompat::Value& output_dict, const std::string& namespace_)> has_entry;
  // The plain-text and Markdown summaries, or nothing when there is nothing to summarise.
  using Renderer = std::function<std::optional<std::string>(
      const pycompat::Value& output_dict, const std::map<std::string, std::string>& index_mapping,
      const std::string& namespace_)>;
  Renderer text;
  Renderer markdown;
};

enum class PipelineKind { RECURSE, RELATED, EXTEND };
// Indexed by PipelineKind.
std::array<PipelineSummaryGenerators, 3>& pipeline_summary_generators();

// Writes "<idx>.<kind> pipeline summary.txt", "_<kind>_pipeline_summary.md" and
// "<idx>.<kind>_pipeline_summary_formatted.md" per kind; an error ends that kind only and
// is logged as a warning with the fields "error" and "namespace".
void write_pipeline_summaries(const pycompat::Value& output_dict,
                              const std::map<std::string, std::string>& index_mapping,
                              const std::string& namespace_, const std::string& namespace_dir,
                              const std::string& summary_idx_str);

}  // namespace lumora::shared::summaries
