/*
 * Declares three parallel families of summary functions, one per pipeline kind, plus a table that
 * lets a caller treat the kinds alike. A caller walks the table, asks a kind whether the namespace
 * has an entry, and then requests the plain-text or Markdown document. Beneath a document sit
 * finer steps: a title for a recorded artefact, a label for a debug namespace and the lines of one
 * section. Sections of one document can share a render context, which is how a later section knows
 * what an earlier one has already shown.
 */
#pragma once
// The EXTEND, RECURSE and RELATED pipeline summaries: for one debug namespace, a readable
// account (plain text and Markdown) of how each feature of that kind went through the
// stages of its stage compiler, read from the artefacts the compiler recorded. Each
// generator answers the finished document (ending in one "\n") or none when the namespace
// holds nothing of its kind. The writer of pipeline summaries asks `*_has_*_entry` first.

#include <optional>
#include <string>
#include <string_view>

#include "lumora/_engine/shared/summaries/pipeline_common.hpp"
#include "pycompat/value.hpp"

namespace lumora::shared {

// --- EXTEND --------------------------------------------------------------------------------
bool namespace_has_extend_pipeline_entry(const pycompat::Value& output_dict,
                                         std::string_view namespace_);
std::optional<std::string> generate_extend_pipeline_summary_txt(const pycompat::Value& output_dict,
                                                                const IndexMapping& index_mapping,
                                                                std::string_view namespace_);
std::optional<std::string> generate_extend_pipeline_summary_formatted_md(
    const pycompat::Value& output_dict, const IndexMapping& index_mapping,
    std::string_view namespace_);
std::string extend_stage_title(std::string_view output_name,
                               const pycompat::Value& feature_name = pycompat::Value());
std::string classify_extend_debug_namespace(std::string_view namespace_);
std::string render_binding_pairs(const pycompat::Value& pairs, SummaryRenderMode mode);
SummaryLines render_extend_output_section(std::string_view output_name,
                                          const pycompat::Value& value, SummaryRenderMode mode,
                                          SummaryRenderContext* context = nullptr,
                                          const pycompat::Value& feature_name = pycompat::Value());

// --- RECURSE -------------------------------------------------------------------------------
bool namespace_has_recurse_pipeline_entry(const pycompat::Value& output_dict,
                                          std::string_view namespace_);
// Differs from the Markdown generator below in the render mode alone: both hand the same RECURSE
// document shape to the shared generator, so a change to that shape reaches both outputs.
std::optional<std::string> generate_recurse_pipeline_summary_txt(const pycompat::Value& output_dict,
                                                                 const IndexMapping& index_mapping,
                                                                 std::string_view namespace_);
std::optional<std::string> generate_recurse_pipeline_summary_formatted_md(
    const pycompat::Value& output_dict, const IndexMapping& index_mapping,
    std::string_view namespace_);
// Answers the name itself when it matches no known artefact, so a newly recorded artefact still
// gets a heading.
std::string recurse_stage_title(std::string_view output_name);
// Judges by the namespace text alone, without looking at the recorded output, and ends in "other
// pipeline segment" when no pattern fits.
std::string classify_recurse_debug_namespace(std::string_view namespace_);
// With a null `context` the section gets a private one, so nothing shown in other sections is
// known to it. Pass one context through all sections of a document, in document order, for repeats
// to turn into references. The answer can be empty, without even a title, for artefacts the
// compact form leaves out.
SummaryLines render_recurse_output_section(std::string_view output_name,
                                           const pycompat::Value& value, SummaryRenderMode mode,
                                           SummaryRenderContext* context = nullptr);

// --- RELATED -------------------------------------------------------------------------------
bool namespace_has_related_pipeline_entry(const pycompat::Value& output_dict,
                                          std::string_view namespace_);
std::optional<std::string> generate_related_pipeline_summary_txt(const pycompat::Value& output_dict,
                                                                 const IndexMapping& index_mapping,
                                                                 std::string_view namespace_);
std::optional<std::string> generate_related_pipeline_summary_formatted_md(
    const pycompat::Value& output_dict, const IndexMapping& index_mapping,
    std::string_view namespace_);
std::string related_stage_title(std::string_view output_name,
                                const pycompat::Value& feature_name = pycompat::Value());
std::string classify_related_debug_namespace(std::string_view namespace_);
SummaryLines render_related_output_section(std::string_view output_name,
                                           const pycompat::Value& value, SummaryRenderMode mode,
                                           SummaryRenderContext* context = nullptr,
                                           const pycompat::Value& feature_name = pycompat::Value());

// The three kinds in the order the writer of pipeline summaries visits them.
struct PipelineSummaryKind {
  std::string_view kind;  // "RECURSE", "RELATED", "EXTEND"
  // Plain function pointers rather than `std::function`, so only free functions or captureless
  // lambdas fit here.
  bool (*has_entry)(const pycompat::Value& output_dict, std::string_view namespace_);
  std::optional<std::string> (*generate_txt)(const pycompat::Value&, const IndexMapping&,
                                             std::string_view);
  std::optional<std::string> (*generate_formatted_md)(const pycompat::Value&, const IndexMapping&,
                                                      std::string_view);
};
// The table is built on the first call and lives until the program ends, so the reference may be
// kept. Its order is that of `PipelineKind` in pipelines.hpp.
const std::vector<PipelineSummaryKind>& pipeline_summary_kinds();

}  // namespace lumora::shared
