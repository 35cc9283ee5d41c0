#pragma once
// Writes the debug artefacts of the current request to files in development mode.
//
// One directory per flush under the artefact root (LUMORA_DEBUG_ROOT, "/code/logs" by
// default): "request_" and the UTC time to the second, with "_2", "_3", ... when a
// directory of that second exists already, so that two flushes never mix their files.
// Every raw artefact lands in the range-named directories of its namespace and stage;
// namespaces and keys are cleaned so that no name climbs out of the request directory.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/_engine/shared/debug/paths.hpp"
#include "lumora/_engine/shared/debug/types.hpp"
#include "pycompat/value.hpp"

namespace lumora::shared {

inline constexpr std::string_view kDefaultDebugArtifactRoot = "/code/logs";

// The root: the environment's LUMORA_DEBUG_ROOT when set and not empty, else the default.
std::string debug_artifact_root();

// The numbering of the output data's metadata as "namespace.key" to its position, counted
// from 1 and zero-padded to three digits: the order of the pipeline summaries' artefacts.
std::map<std::string, std::string> debug_index_mapping(const pycompat::Value& output_dict);

// Nothing unless development mode is on and `debug_mode` is set; returns the request
// directory it wrote, if any.
std::optional<std::string> write_debug_artifacts_if_dev(
    bool debug_mode, std::optional<std::string_view> debug_level = std::nullopt);

// The level test of raw artefacts: whether an artefact of `level` is written at
// `write_level` (INFO at every level, TRACE only at TRACE).
bool should_write_raw_artifact(DebugLevel level, DebugLevel write_level);

// The request-wide documents of the flush, written by the debug summaries; each is a named
// hook that does nothing until its writer is built. The story and the compilation tree
// return Markdown text (written to "_story.md" and "_compile_tree.md"); the others write
// their own files into the request directory.
struct RequestSummaryWriters {
  std::function<std::string(const pycompat::Value& output_dict, std::string_view request_dir_label)>
      generate_story_md;
  std::function<std::string(const pycompat::Value* step_index)> generate_compile_tree_md;
  std::function<void(const std::string& request_dir, const pycompat::Value& output_dict,
                     const StageBounds* stage_bounds)>
      write_explain_summary;
  using Diagnostic =
      std::function<void(const std::string& request_dir, const pycompat::Value& output_dict)>;
  Diagnostic write_input_unrewritten_diagnostic;
  Diagnostic write_registry_feature_missing_diagnostic;
  Diagnostic write_load_trace_summary;
  Diagnostic write_closure_setup_report;
  Diagnostic write_external_function_skips;
};
RequestSummaryWriters& request_summary_writers();

// The last step of the flush: the documents above in their order, then the step-index file
// "raw/<index>.step_index.json" (the index of "default.step_index" in the numbering, or
// "999"). Any error ends the block with the warning "Failed to generate debug story".
void write_request_summary(const std::string& request_dir, const pycompat::Value& output_dict,
                           const std::map<std::string, std::string>& index_mapping,
                           DebugLevel write_level, const StageBounds* stage_bounds = nullptr);

// The file extension of an artefact: "sql" for text under a key that ends in "sql",
// "txt" for other text, "json" for everything else.
std::string infer_extension(std::string_view key, const pycompat::Value& value);
// Creates the file's directory and writes the value (text as it is, others as JSON).
void write_artifact_file(const std::string& path, const pycompat::Value& value);

}  // namespace lumora::shared
