// The EXTEND pipeline summary: the artefacts the EXTEND stage compiler records per feature
// (entry, resolve, inner context, the inner fetch call and result, assembly, final
// placeholders and the pipeline index), one section each.

#include "lumora/_engine/shared/summaries/pipeline_summaries.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"

namespace lumora::shared {

using pycompat::Value;

namespace {

constexpr std::string_view kPrefix = "extend_";
// This key decides whether namespace_has_extend_pipeline_entry finds a pipeline in a namespace.
constexpr std::string_view kEntry = "extend_pipeline_entry";
// The index has no row in the title or stage tables, so it is passed to the shared title and
// section helpers as a separate argument.
constexpr std::string_view kIndex = "extend_pipeline_index";

// Like the other stage renderers here, it appends to `out` and keeps the signature that the
// kStages table needs, even though this one has no use for the context.
void render_entry(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                  SummaryRenderContext& /*context*/) {
  out.push_back(meta_line("Feature being built", entry(value, "feature_name", Value("?")), mode));
  out.push_back(meta_line("Mode", entry(value, "mode", Value("?")), mode));
  feature_ref_line(out, value, "base", "Base row / array", mode);
  feature_ref_list_line(out, value, "features_added", "Features added", mode);
  if (Value pairs = entry(value, "binding_pairs"); pairs.truthy())
    out.push_back(meta_line("VIA BIND TO pairs", Value(render_binding_pairs(pairs, mode)), mode));
  feature_ref_list_line(out, value, "features_non_affected", "Pass-through columns", mode);
  // These lines carry the raw field name as their label and appear only for a truthy value, so a
  // feature without an ordinality column shows no line for it.
  for (std::string_view key : {"unique_id_col", "ordinality_col"}) {
    if (Value column = entry(value, key); column.truthy())
      out.push_back(meta_line(key, column, mode));
  }
  render_user_query(out, value, mode, "EXTEND");
}

// The aggregation path is printed whatever its value, because false is an answer too; the binding
// pairs are shown only when there are some.
void render_resolve(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                    SummaryRenderContext& /*context*/) {
  out.push_back(meta_line("Feature", entry(value, "feature_name"), mode));
  out.push_back(meta_line("Aggregation path", entry(value, "has_aggregation"), mode));
  out.push_back(meta_line("Mode", entry(value, "mode"), mode));
  if (Value pairs = entry(value, "binding_pairs"); pairs.truthy())
    out.push_back(meta_line("Binding pairs", Value(render_binding_pairs(pairs, mode)), mode));
  feature_ref_list_line(out, value, "features_with_internal_bindings",
                        "Internal bindings (excluded from outer FOR)", mode);
}

// Prints the join condition, then the sub-CTE bodies, then the outer body. Of the renderers
// defined in this namespace it alone uses the context, through which the SQL bodies go instead of
// being pushed as label lines.
void render_assembly(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                     SummaryRenderContext& context) {
  out.push_back(meta_line("Feature", entry(value, "feature_name"), mode));
  out.push_back(meta_line("Mode", entry(value, "mode"), mode));
  out.push_back(meta_line("Main placeholder", entry(value, "main_placeholder"), mode));
  feature_ref_line(out, value, "output_column", "Output column", mode);
  render_join_on(out, entry(value, "join_on"), mode);
  if (Value subs = entry(value, "sub_ctes"); subs.truthy()) {
    for (const Value& sub : pycompat::iterate(subs)) {
      // An element that is not a dictionary is passed over, so the remaining sub-CTEs and the
      // outer body still appear.
      if (!sub.is_dict()) continue;
      render_sub_cte_body(out, entry(sub, "sub_name", Value("?")), entry(sub, "sub_body"), context);
    }
  }
  // A missing or empty body reaches render_sql as the empty text instead of going through display;
  // the call is made either way.
  const Value main = entry(value, "main_body");
  append(out,
         context.render_sql("outer SELECT / JOIN", main.truthy() ? display(main) : std::string(),
                            "Outer stage body:"));
}

// Shows the placeholders of the sub-CTEs and of the main part, not their SQL, which
// render_assembly prints. A sub-CTE named "s" gets the label "Sub-CTE `s`".
void render_final(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                  SummaryRenderContext& /*context*/) {
  out.push_back(meta_line("Feature", entry(value, "feature_name"), mode));
  out.push_back(meta_line("Mode", entry(value, "mode"), mode));
  out.push_back(meta_line("Layer", entry(value, "layer"), mode));
  out.push_back(meta_line("CTE prefix", entry(value, "cte_prefix"), mode));
  if (Value subs = entry(value, "sub_ctes"); subs.truthy()) {
    for (const Value& sub : pycompat::iterate(subs)) {
      if (!sub.is_dict()) continue;
      out.push_back(meta_line("Sub-CTE `" + display(entry(sub, "sub_name", Value("?"))) + "`",
                              entry(sub, "sub_placeholder"), mode));
    }
  }
  out.push_back(meta_line("Main placeholder", entry(value, "main_placeholder"), mode));
}

// What sets EXTEND apart for the shared generate_pipeline_summary. Both output forms use this one
// object, so they differ only in the render mode. It is built on the first call and kept for the
// rest of the run.
const PipelineDocumentShape& extend_shape() {
  static const PipelineDocumentShape shape{
      .kind = "EXTEND",
      .prefix = std::string(kPrefix),
      .entry_key = std::string(kEntry),
      .index_key = std::string(kIndex),
      .recurse_layout = false,
      .namespace_belongs =
          [](std::string_view name) {
            // The first two texts may stand anywhere in the name, the last only at its end and
            // with its full stop: "default.rewrite_table" belongs, a bare "rewrite_table" does
            // not.
            return name.find("extend_with_aggregation") != std::string_view::npos ||
                   name.find("extend_without_aggregation") != std::string_view::npos ||
                   name.ends_with(".rewrite_table");
          },
      .classify_namespace = classify_extend_debug_namespace,
      .render_section =
          [](std::string_view output_name, const Value& value, SummaryRenderMode mode,
             SummaryRenderContext& context, const std::string& feature) {
            return render_extend_output_section(output_name, value, mode, &context, Value(feature));
          },
  };
  return shape;
}

}  // namespace

bool namespace_has_extend_pipeline_entry(const Value& output_dict, std::string_view namespace_) {
  return namespace_has_pipeline_entry(output_dict, namespace_, kEntry);
}

std::optional<std::string> generate_extend_pipeline_summary_txt(const Value& output_dict,
                                                                const IndexMapping& index_mapping,
                                                                std::string_view namespace_) {
  return generate_pipeline_summary(extend_shape(), output_dict, index_mapping,
                                   SummaryRenderMode::PLAIN_TXT, namespace_);
}

// Takes the same shape and arguments as the plain-text generator; the mode alone changes, and the
// stage renderers pass it on when formatting labels and feature references.
std::optional<std::string> generate_extend_pipeline_summary_formatted_md(
    const Value& output_dict, const IndexMapping& index_mapping, std::string_view namespace_) {
  return generate_pipeline_summary(extend_shape(), output_dict, index_mapping,
                                   SummaryRenderMode::FORMATTED_MD, namespace_);
}

// The keys of kTitles have to stay in step with kStages in render_extend_output_section: a stage
// takes its title from here and its body from there.
std::string extend_stage_title(std::string_view output_name, const Value& feature_name) {
  static constexpr std::pair<std::string_view, std::string_view> kTitles[] = {
      {"extend_pipeline_entry", "ENTRY \u2014 EXTEND feature and parameters"},
      {"extend_pipeline_resolve", "RESOLVE \u2014 aggregation path and binding pairs"},
      {"extend_inner_context", "INNER CONTEXT \u2014 local_features before fetch_sql_query"},
      {"extend_fetch_sql_query_call", "fetch_sql_query() CALL \u2014 all arguments"},
      {"extend_fetch_sql_query_result", "fetch_sql_query() RESULT \u2014 SQL and schema"},
      {"extend_assembly", "ASSEMBLY \u2014 sub-CTEs + outer SELECT / JOIN"},
      {"extend_pipeline_final", "FINAL \u2014 registered CTE placeholders"}};
  return pipeline_stage_title(output_name, feature_name, kTitles, kIndex);
}

// The two inner names are also tested by namespace_belongs in extend_shape, so a renamed namespace
// has to be changed in both places.
std::string classify_extend_debug_namespace(std::string_view ns) {
  static constexpr PipelineInnerNamespace kInner[] = {
      {"extend_with_aggregation", "EXTEND with-aggregation inner query (fetch_sql_query)",
       "stack duplicate (inner fetch for EXTEND with aggregation)"},
      {"extend_without_aggregation", "EXTEND without-aggregation inner query (fetch_sql_query)",
       "stack duplicate (inner fetch for EXTEND without aggregation)"},
  };
  return classify_pipeline_namespace(ns, "EXTEND", kInner, ".extend_");
}

// Two pairs with the fields "x" and "y" read "x → f, y → g", f and g being the formatted features.
// "(none)" stands for an empty input and also for one in which no element is a dictionary. The
// renderers above test the pairs first, so they print "(none)" only in the second case.
std::string render_binding_pairs(const Value& pairs, SummaryRenderMode mode) {
  if (!pairs.truthy()) return "(none)";
  std::vector<std::string> parts;
  for (const Value& pair : pycompat::iterate(pairs)) {
    if (!pair.is_dict()) continue;
    // A pair without a feature is formatted from an empty dictionary, so format_feature_ref gets a
    // dictionary in that case as well.
    parts.push_back(display(entry(pair, "field", Value("?"))) + " \u2192 " +
                    format_feature_ref(or_else(entry(pair, "feature"), Value::dict()), mode));
  }
  return parts.empty() ? "(none)" : pycompat::join(", ", parts);
}

// Picks the renderer by output name: the entry, resolve, assembly and final stages are rendered by
// the functions above, the inner context and the fetch stages by shared ones.
SummaryLines render_extend_output_section(std::string_view output_name, const Value& value,
                                          SummaryRenderMode mode, SummaryRenderContext* context,
                                          const Value& feature_name) {
  static const PipelineStageRenderer kStages[] = {
      {kEntry, render_entry},
      {"extend_pipeline_resolve", render_resolve},
      {"extend_inner_context", render_inner_context},
      {"extend_fetch_sql_query_call", render_fetch_call},
      {"extend_fetch_sql_query_result", render_fetch_query_result},
      {"extend_assembly", render_assembly},
      {"extend_pipeline_final", render_final},
  };
  // The title is passed as a function of the feature, which leaves the choice of feature to the
  // helper. The lambda refers to this call's own parameters, so it must not be kept after the call
  // returns.
  return render_pipeline_stage_section(
      output_name, value, mode, context, feature_name,
      [&](const Value& feature) { return extend_stage_title(output_name, feature); }, "EXTEND",
      kIndex, kStages);
}

}  // namespace lumora::shared
