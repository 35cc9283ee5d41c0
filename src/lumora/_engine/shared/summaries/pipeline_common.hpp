#pragma once
// What the EXTEND, RECURSE and RELATED pipeline summaries share beyond the text blocks:
// finding a pipeline's artefacts in the output data and putting them in recording order,
// cutting them into one group per feature, listing the debug namespaces of a pipeline,
// the two document shapes, and the renderers of the values the EXTEND and RELATED stage
// compilers record (feature references, schema rows, catalogues, query attributes).
//
// A pipeline's artefacts are recorded under keys that begin with its prefix ("extend_",
// "recurse_", "related_"); the index mapping (numbering item "namespace.key" to its
// zero-padded position) orders them.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/shared/summaries/pipeline_render.hpp"
#include "pycompat/value.hpp"

namespace lumora::shared {

using IndexMapping = std::map<std::string, std::string>;

struct PipelineArtifact {
  std::int64_t order = 0;
  std::string namespace_;
  std::string output_name;
  pycompat::Value value;  // unwrapped
};

struct PipelineFeatureGroup {
  std::string feature_name;
  std::vector<PipelineArtifact> outputs;  // the entry artefact first
};

// Splits "namespace.<prefix>..." at the first "." + prefix; none without it.
std::optional<std::pair<std::string, std::string>> parse_numbering_item(std::string_view item,
                                                                        std::string_view prefix);
// The artefacts whose keys begin with `prefix`, of one namespace (or of all), by number.
std::vector<PipelineArtifact> collect_pipeline_outputs(
    const pycompat::Value& output_dict, const IndexMapping& index_mapping, std::string_view prefix,
    const std::optional<std::string>& namespace_);
// `key` equals `entry_key` or begins with `entry_key` + "_".
bool is_entry_key(std::string_view key, std::string_view entry_key);
bool namespace_has_pipeline_entry(const pycompat::Value& output_dict, std::string_view namespace_,
                                  std::string_view entry_key);
std::vector<PipelineFeatureGroup> group_pipeline_outputs_by_feature(
    const std::vector<PipelineArtifact>& outputs, std::string_view entry_key);
// The key without the "_" + eight lower-case letters and digits (one a digit at least)
// that the artefact store appends to a repeated key.
std::string pipeline_artifact_base(std::string_view output_name);
// The root and those of its descendants that `belongs` accepts, sorted, each once.
std::vector<std::string> pipeline_debug_namespaces(
    std::string_view root_namespace, const pycompat::Value& output_dict,
    const std::function<bool(std::string_view)>& belongs);

// How one kind's summary document is assembled.
struct PipelineDocumentShape {
  std::string kind;       // "EXTEND", "RECURSE", "RELATED"
  std::string prefix;     // "extend_"
  std::string entry_key;  // "extend_pipeline_entry"
  std::string index_key;  // "extend_pipeline_index"
  // RECURSE: the Feature and Mode lines of a single feature, the two notes under the
  // namespace list and one section per output name; EXTEND and RELATED: the feature list
  // of a document of several features and one section per artefact base.
  bool recurse_layout = false;
  std::function<bool(std::string_view)> namespace_belongs;  // descendants listed
  std::function<std::string(std::string_view)> classify_namespace;
  // The section of one artefact (output name, value, mode, context, feature name).
  std::function<SummaryLines(std::string_view, const pycompat::Value&, SummaryRenderMode,
                             SummaryRenderContext&, const std::string&)>
      render_section;
};

// The summary document of one namespace, or none when it holds nothing to summarise.
std::optional<std::string> generate_pipeline_summary(const PipelineDocumentShape& shape,
                                                     const pycompat::Value& output_dict,
                                                     const IndexMapping& index_mapping,
                                                     SummaryRenderMode mode,
                                                     std::string_view namespace_);
SummaryLines render_pipeline_feature_sections(const PipelineDocumentShape& shape,
                                              const std::vector<PipelineFeatureGroup>& groups,
                                              SummaryRenderMode mode);

// --- values recorded by the EXTEND and RELATED stage compilers -------------------------------

// {"display", "internal"}: the readable name, with the internal one when it differs.
std::string format_feature_ref(const pycompat::Value& ref, SummaryRenderMode mode);
std::string format_feature_ref_list(const pycompat::Value& refs, SummaryRenderMode mode);
SummaryLines format_io_rows(const pycompat::Value& rows, SummaryRenderMode mode);
SummaryLines render_catalog(const pycompat::Value& catalog, SummaryRenderMode mode);
SummaryLines render_query_attributes(const pycompat::Value& query_attributes,
                                     SummaryRenderMode mode);
// JSON with two blanks of indentation, keys sorted, ASCII only.
std::string summary_json(const pycompat::Value& value);

// The heading of an EXTEND or RELATED stage: the title of the artefact's base in `titles`
// (or of a base beginning with `index_key`) and " — `feature`"; an unknown key as itself.
std::string pipeline_stage_title(
    std::string_view output_name, const pycompat::Value& feature_name,
    std::span<const std::pair<std::string_view, std::string_view>> titles,
    std::string_view index_key);
// The subsection head of an EXTEND or RELATED artefact, titled for the value's own feature
// name when it records one (else `feature_name`), and the printed value of a value that
// is not a mapping; true when the value is a mapping the caller lays out.
bool pipeline_section_head(SummaryLines& out,
                           const std::function<std::string(const pycompat::Value&)>& title,
                           const pycompat::Value& value, SummaryRenderMode mode,
                           const pycompat::Value& feature_name);

// The line `label`: the feature reference (or list of them) under `key`, when it is set.
void feature_ref_line(SummaryLines& out, const pycompat::Value& value, std::string_view key,
                      std::string_view label, SummaryRenderMode mode);
void feature_ref_list_line(SummaryLines& out, const pycompat::Value& value, std::string_view key,
                           std::string_view label, SummaryRenderMode mode);

// One stage of an EXTEND or RELATED summary: the artefact bases beginning with `prefix` and
// how their mapping is laid out.
using PipelineStageRender = void (*)(SummaryLines&, const pycompat::Value&, SummaryRenderMode,
                                     SummaryRenderContext&);
struct PipelineStageRenderer {
  std::string_view prefix;
  PipelineStageRender render;
};
// The section of one EXTEND or RELATED artefact: the subsection head, then the index stages
// (an artefact beginning with `index_key`), the first stage whose prefix begins the output
// name, or every entry of the mapping. Without a context the section uses its own.
SummaryLines render_pipeline_stage_section(
    std::string_view output_name, const pycompat::Value& value, SummaryRenderMode mode,
    SummaryRenderContext* context, const pycompat::Value& feature_name,
    const std::function<std::string(const pycompat::Value&)>& title, std::string_view kind,
    std::string_view index_key, std::span<const PipelineStageRenderer> stages);

// The inner fetch namespace of a stage compiler: its last segment, and the descriptions of
// that namespace and of its stack duplicate (the segment twice).
struct PipelineInnerNamespace {
  std::string_view segment;
  std::string_view inner;
  std::string_view stack_duplicate;
};
// What a debug namespace of an EXTEND or RELATED pipeline holds: an inner fetch, the
// BIND_VALUES rewrite, the outer fetch, the orchestrator, a nested compile (a namespace
// holding `nested_marker`) or another segment.
std::string classify_pipeline_namespace(std::string_view ns, std::string_view kind,
                                        std::span<const PipelineInnerNamespace> inner,
                                        std::string_view nested_marker);

// The sections the EXTEND and RELATED summaries lay out alike.
SummaryLines render_index_stages(const pycompat::Value& value, SummaryRenderMode mode,
                                 std::string_view kind);
void render_user_query(SummaryLines& out, const pycompat::Value& value, SummaryRenderMode mode,
                       std::string_view kind);
void render_inner_context(SummaryLines& out, const pycompat::Value& value, SummaryRenderMode mode,
                          SummaryRenderContext& context);
void render_fetch_call(SummaryLines& out, const pycompat::Value& value, SummaryRenderMode mode,
                       SummaryRenderContext& context);
void render_fetch_result(SummaryLines& out, const pycompat::Value& value, SummaryRenderMode mode,
                         SummaryRenderContext& context, bool with_terminal_cte);
// render_fetch_result with the terminal CTE (the fetch result) and without (a legacy response).
void render_fetch_query_result(SummaryLines& out, const pycompat::Value& value,
                               SummaryRenderMode mode, SummaryRenderContext& context);
void render_legacy_fetch_response(SummaryLines& out, const pycompat::Value& value,
                                  SummaryRenderMode mode, SummaryRenderContext& context);
void render_join_on(SummaryLines& out, const pycompat::Value& join_on, SummaryRenderMode mode);
void render_sub_cte_body(SummaryLines& out, const pycompat::Value& sub_name,
                         const pycompat::Value& sub_body, SummaryRenderContext& context);
// Every entry of a mapping: SQL-like keys as SQL fields, lists joined, the rest as scalars.
void render_generic_mapping(SummaryLines& out, const pycompat::Value& value, SummaryRenderMode mode,
                            SummaryRenderContext& context);

}  // namespace lumora::shared
