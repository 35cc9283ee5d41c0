#pragma once
// The temporal logs of one debug namespace: how the feature set changed over a
// compilation, one Markdown document each, from four artefacts that are lists of records in
// recording order: "feature_mutations" (the mutation log), "inference_rounds" (layering and
// type-inference passes), "closure_evolution" (closure recomputations) and
// "final_nodes_changes" (calls that set the closure seeds). Feature names show through the
// namespace's name resolver.

#include <string>
#include <string_view>
#include <vector>

#include "pycompat/value.hpp"

namespace lumora::shared {

// The namespace's artefacts (a new empty mapping unless they are one).
pycompat::Value temporal_namespace_outputs(const pycompat::Value& output_dict,
                                           std::string_view namespace_);
// The list under `key` (the stored list itself), else a new empty list.
pycompat::Value temporal_artifact_list(const pycompat::Value& outputs, std::string_view key);

std::string generate_mutation_log_md(const pycompat::Value& output_dict,
                                     std::string_view namespace_);
std::string generate_inference_rounds_md(const pycompat::Value& output_dict,
                                         std::string_view namespace_);
std::string generate_closure_evolution_md(const pycompat::Value& output_dict,
                                          std::string_view namespace_);
std::string generate_final_nodes_log_md(const pycompat::Value& output_dict,
                                        std::string_view namespace_);
// "- <label> <tier>: <count>" for the four closure tiers.
std::vector<std::string> format_tier_counts(const pycompat::Value& label,
                                            const pycompat::Value& snapshot);

// Writes "_mutation_log.md", "_inference_rounds.md", "_closure_evolution.md" and
// "_final_nodes_log.md" into `summary_dir` (created first) for the artefacts the namespace
// holds; a file that fails is logged as "Failed to generate temporal summary" and the
// others are still written.
void write_temporal_summaries(const pycompat::Value& output_dict, std::string_view namespace_,
                              const std::string& summary_dir);

}  // namespace lumora::shared
