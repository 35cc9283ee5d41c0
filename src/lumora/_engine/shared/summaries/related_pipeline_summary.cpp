// The RELATED pipeline summary: the artefacts the RELATED stage compiler records per
// feature (entry, lookup-or-aggregation resolution, inner context, the inner fetch call and
// result, assembly of the sub-CTE, final placeholders and the pipeline index).

#include "lumora/_engine/shared/summaries/pipeline_summaries.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"

namespace lumora::shared {

using pycompat::Value;

namespace {

// The prefix is used only in the document shape. The entry and index keys are also used by the
// namespace check, the title lookup and the stage table, so they are named once here; the title
// table still spells the entry key out and must change with it.
constexpr std::string_view kPrefix = "related_";
constexpr std::string_view kEntry = "related_pipeline_entry";
constexpr std::string_view kIndex = "related_pipeline_index";

// The stage renderers share one parameter list so that they can sit together in the kStages table.
// Those that print no SQL leave the context unnamed. This one falls back to "?" for a missing
// feature name or mode, which the later stages do not.
void render_entry(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                  SummaryRenderContext& /*context*/) {
  out.push_back(meta_line("Feature being built", entry(value, "feature_name", Value("?")), mode));
  out.push_back(meta_line("Mode", entry(value, "mode", Value("?")), mode));
  feature_ref_line(out, value, "base", "Base (parent FK)", mode);
  feature_ref_line(out, value, "add", "Add (child feature)", mode);
  feature_ref_line(out, value, "input_key", "Join / bind key", mode);
  feature_ref_list_line(out, value, "features_non_affected", "Pass-through columns", mode);
  render_user_query(out, value, mode, "RELATED");
}

// Lines for the lookup path and the aggregation path are both requested, whatever is_aggregation
// says. The flag is only printed, so a reader has to use the "Aggregation path" line to tell which
// keys matter.
void render_resolve(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                    SummaryRenderContext& /*context*/) {
  out.push_back(meta_line("Feature", entry(value, "feature_name"), mode));
  out.push_back(meta_line("Aggregation path", entry(value, "is_aggregation"), mode));
  feature_ref_line(out, value, "input_key", "Resolved input / group-by key", mode);
  feature_ref_list_line(out, value, "input_features_considered", "INPUT candidates (lookup)", mode);
  feature_ref_line(out, value, "groupby_key", "GROUP BY key (aggregation)", mode);
  feature_ref_list_line(out, value, "features_with_internal_bindings",
                        "Internal bindings (excluded from outer FOR)", mode);
}

// Handles the older request record, which carries a plain list of final nodes and a feature count
// instead of the full call arguments.
void render_legacy_request(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                           SummaryRenderContext& /*context*/) {
  out.push_back(meta_line("Feature", entry(value, "feature_name"), mode));
  out.push_back(meta_line("reference", entry(value, "reference"), mode));
  out.push_back(meta_line("language", entry(value, "language"), mode));
  std::vector<std::string> nodes;
  // A missing, None or empty list skips the loop, and the final_nodes line below is still written
  // with an empty text. The nodes "a" and "b" give "a, b".
  if (Value final_nodes = entry(value, "final_nodes"); final_nodes.truthy()) {
    for (const Value& node : pycompat::iterate(final_nodes)) {
      // Joining needs real texts, so a node of another type stops the rendering with an error that
      // shows the value, rather than being converted silently.
      if (!node.is_str())
        throw pycompat::TypeError("final nodes must be texts, not " + node.repr());
      nodes.emplace_back(node.as_str());
    }
  }
  out.push_back(meta_line("final_nodes", Value(pycompat::join(", ", nodes)), mode));
  out.push_back(meta_line("inner_feature_count", entry(value, "inner_feature_count"), mode));
}

// Shows the two halves of the assembled SQL: names and placeholders first, then the join
// condition, the sub-CTE body and the outer statement. The context is needed here because the SQL
// blocks are rendered through it.
void render_assembly(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                     SummaryRenderContext& context) {
  out.push_back(meta_line("Feature", entry(value, "feature_name"), mode));
  out.push_back(meta_line("Mode", entry(value, "mode"), mode));
  out.push_back(meta_line("Sub-CTE name", entry(value, "sub_name"), mode));
  out.push_back(meta_line("Sub placeholder", entry(value, "sub_placeholder"), mode));
  out.push_back(meta_line("Main placeholder", entry(value, "main_placeholder"), mode));
  feature_ref_line(out, value, "output_column", "Output column", mode);
  // Tests for None rather than truthiness, so a recorded indent of 0 still gets its line.
  if (Value indent = entry(value, "sub_body_cte_indent"); !indent.is_none())
    out.push_back(meta_line("sub_body_cte_indent", indent, mode));
  render_join_on(out, entry(value, "join_on"), mode);
  render_sub_cte_body(out, entry(value, "sub_name"), entry(value, "sub_body"), context);
  // A missing or empty body is passed on as an empty text; calling display on None would put a
  // word into the SQL block instead.
  const Value main = entry(value, "main_body");
  append(out,
         context.render_sql("outer SELECT / JOIN", main.truthy() ? display(main) : std::string(),
                            "Outer stage body:"));
}

void render_final(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                  SummaryRenderContext& /*context*/) {
  // Row order is the order of the printed lines. A further plain field needs only a new row, since
  // every row goes through the same meta_line call.
  static constexpr std::pair<std::string_view, std::string_view> kLines[] = {
      {"Feature", "feature_name"}, {"Mode", "mode"},
      {"Layer", "layer"},          {"CTE prefix", "cte_prefix"},
      {"Sub-CTE", "sub_name"},     {"Sub placeholder", "sub_placeholder"}};
  for (const auto& [label, key] : kLines) out.push_back(meta_line(label, entry(value, key), mode));
}

// Describes the RELATED document to the shared pipeline generator. The static is built on the
// first call, with initialisation that is thread-safe by the language rules, and the text and
// Markdown generators then share it.
const PipelineDocumentShape& related_shape() {
  static const PipelineDocumentShape shape{
      .kind = "RELATED",
      .prefix = std::string(kPrefix),
      .entry_key = std::string(kEntry),
      .index_key = std::string(kIndex),
      .recurse_layout = false,
      .namespace_belongs =
          [](std::string_view name) {
            // Matches "related" anywhere in the name, but the table rewrite only as a dotted
            // suffix: "x.rewrite_table" belongs, a bare "rewrite_table" does not.
            return name.find("related") != std::string_view::npos ||
                   name.ends_with(".rewrite_table");
          },
      .classify_namespace = classify_related_debug_namespace,
      .render_section =
          [](std::string_view output_name, const Value& value, SummaryRenderMode mode,
             SummaryRenderContext& context, const std::string& feature) {
            // Adapts the shape's callback form to the public function, which takes the context as
            // a pointer and the feature as a Value.
            return render_related_output_section(output_name, value, mode, &context,
                                                 Value(feature));
          },
  };
  return shape;
}

}  // namespace

bool namespace_has_related_pipeline_entry(const Value& output_dict, std::string_view namespace_) {
  return namespace_has_pipeline_entry(output_dict, namespace_, kEntry);
}

std::optional<std::string> generate_related_pipeline_summary_txt(const Value& output_dict,
                                                                 const IndexMapping& index_mapping,
                                                                 std::string_view namespace_) {
  // Differs from the Markdown variant below only in the render mode, so a change to the shape
  // affects both outputs.
  return generate_pipeline_summary(related_shape(), output_dict, index_mapping,
                                   SummaryRenderMode::PLAIN_TXT, namespace_);
}

std::optional<std::string> generate_related_pipeline_summary_formatted_md(
    const Value& output_dict, const IndexMapping& index_mapping, std::string_view namespace_) {
  return generate_pipeline_summary(related_shape(), output_dict, index_mapping,
                                   SummaryRenderMode::FORMATTED_MD, namespace_);
}

// Titles are looked up by output name. The index key has no row in the table and is passed
// separately to pipeline_stage_title.
std::string related_stage_title(std::string_view output_name, const Value& feature_name) {
  static constexpr std::pair<std::string_view, std::string_view> kTitles[] = {
      {"related_pipeline_entry", "ENTRY \u2014 RELATED feature and parameters"},
      {"related_pipeline_resolve", "RESOLVE \u2014 lookup vs aggregation and join key"},
      {"related_inner_context", "INNER CONTEXT \u2014 local_features before fetch_sql_query"},
      {"related_fetch_sql_query_call", "fetch_sql_query() CALL \u2014 all arguments"},
      {"related_fetch_sql_query_result", "fetch_sql_query() RESULT \u2014 SQL and schema"},
      {"related_fetch_sql_request", "fetch_sql_query REQUEST (legacy)"},
      {"related_fetch_sql_response", "fetch_sql_query RESPONSE (legacy)"},
      {"related_assembly", "ASSEMBLY \u2014 sub-CTE + outer SELECT / LEFT JOIN"},
      {"related_pipeline_final", "FINAL \u2014 registered CTE placeholders"}};
  return pipeline_stage_title(output_name, feature_name, kTitles, kIndex);
}

// Only the kind label, the two inner query rows and the ".related" suffix are specific to RELATED;
// the matching itself is done by classify_pipeline_namespace.
std::string classify_related_debug_namespace(std::string_view ns) {
  static constexpr PipelineInnerNamespace kInner[] = {
      {"related_lookup", "RELATED lookup inner query (fetch_sql_query)",
       "stack duplicate (inner fetch for RELATED lookup)"},
      {"related_aggregation", "RELATED aggregation inner query (fetch_sql_query)",
       "stack duplicate (inner fetch for RELATED aggregation)"},
  };
  return classify_pipeline_namespace(ns, "RELATED", kInner, ".related");
}

SummaryLines render_related_output_section(std::string_view output_name, const Value& value,
                                           SummaryRenderMode mode, SummaryRenderContext* context,
                                           const Value& feature_name) {
  // Runs before any stage renderer, so a record whose feature name is, for example, a number
  // throws before a line is produced. None and the empty text are falsy and pass.
  if (Value recorded = entry(value, "feature_name"); recorded.truthy() && !recorded.is_str())
    throw pycompat::TypeError("feature_name must be a text, not " + recorded.repr());
  // Maps each output name to its renderer. The same names appear in the title table of
  // related_stage_title, so a new stage needs a row in both.
  static const PipelineStageRenderer kStages[] = {
      {kEntry, render_entry},
      {"related_pipeline_resolve", render_resolve},
      {"related_inner_context", render_inner_context},
      {"related_fetch_sql_query_call", render_fetch_call},
      {"related_fetch_sql_query_result", render_fetch_query_result},
      {"related_fetch_sql_request", render_legacy_request},
      {"related_fetch_sql_response", render_legacy_fetch_response},
      {"related_assembly", render_assembly},
      {"related_pipeline_final", render_final},
  };
  // The title is passed as a callback because the shared helper supplies the feature to name in
  // it; only the output name is fixed here.
  return render_pipeline_stage_section(
      output_name, value, mode, context, feature_name,
      [&](const Value& feature) { return related_stage_title(output_name, feature); }, "RELATED",
      kIndex, kStages);
}

}  // namespace lumora::shared
