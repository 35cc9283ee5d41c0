/*
 * Connects the summary code to the debugging layer by filling shared tables with functions: the
 * request's document writers, the generators of the pipeline summaries and the name services.
 * Nothing is rendered here; the functions run later, when they are called through those tables.
 * The call therefore has to come before the first use of the tables, and repeating it assigns the
 * same functions again.
 */
#include "lumora/_engine/shared/summaries/install.hpp"

#include <memory>

#include "lumora/_engine/shared/debug/flush.hpp"
#include "lumora/_engine/shared/debug/resolver.hpp"
#include "lumora/_engine/shared/summaries/closure_setup_report.hpp"
#include "lumora/_engine/shared/summaries/compile_tree.hpp"
#include "lumora/_engine/shared/summaries/explain.hpp"
#include "lumora/_engine/shared/summaries/external_function_skips.hpp"
#include "lumora/_engine/shared/summaries/input_unrewritten.hpp"
#include "lumora/_engine/shared/summaries/load_trace_summary.hpp"
#include "lumora/_engine/shared/summaries/pipeline_render.hpp"
#include "lumora/_engine/shared/summaries/pipeline_summaries.hpp"
#include "lumora/_engine/shared/summaries/pipelines.hpp"
#include "lumora/_engine/shared/summaries/registry_feature_missing.hpp"
#include "lumora/_engine/shared/summaries/story.hpp"

namespace lumora::shared::summaries {

void install_request_summary_writers() {
  RequestSummaryWriters& w = request_summary_writers();
  w.generate_story_md = generate_story_md;
  w.generate_compile_tree_md = generate_compile_tree_md;
  // Default arguments are not part of a function's type, so a call through the table has to pass
  // the stage bounds itself, even when they are null.
  w.write_explain_summary = write_explain_summary;
  w.write_input_unrewritten_diagnostic = write_input_unrewritten_diagnostic;
  w.write_registry_feature_missing_diagnostic = write_registry_feature_missing_diagnostic;
  w.write_load_trace_summary = write_load_trace_summary;
  w.write_closure_setup_report = write_closure_setup_report;
  w.write_external_function_skips = write_external_function_skips;

  // The renderers of the pipeline summaries, kind by kind (RECURSE, RELATED, EXTEND).
  const auto& kinds = pipeline_summary_kinds();
  // Kinds and generator slots are matched by position, so both must keep the same order. The loop
  // ends with the shorter of the two.
  for (std::size_t i = 0; i < kinds.size() && i < pipeline_summary_generators().size(); ++i) {
    // The lambdas below capture this copy by value, because they outlive the loop.
    const PipelineSummaryKind kind = kinds[i];
    // The members are filled by position: entry test, plain text, formatted Markdown. The last two
    // lambdas take the same parameters, so the compiler may not notice a swap.
    pipeline_summary_generators()[i] = PipelineSummaryGenerators{
        [kind](const pycompat::Value& output_dict, const std::string& ns) {
          return kind.has_entry(output_dict, ns);
        },
        [kind](const pycompat::Value& output_dict, const std::map<std::string, std::string>& index,
               const std::string& ns) { return kind.generate_txt(output_dict, index, ns); },
        [kind](const pycompat::Value& output_dict, const std::map<std::string, std::string>& index,
               const std::string& ns) {
          return kind.generate_formatted_md(output_dict, index, ns);
        }};
  }

  // The feature names of the pipeline, rewrite and temporal summaries.
  SummaryServices& services = summary_services();
  // The resolver is built once per call and shared by the returned function and its copies. A
  // caller can thus resolve many names without rebuilding it and keep the function after this call
  // has returned.
  services.build_name_resolver = [](const pycompat::Value& output_dict, std::string_view ns) {
    auto resolver = std::make_shared<const FeatureNameResolver>(
        build_resolver_from_output_dict(output_dict, ns));
    return SummaryServices::ResolveName(
        [resolver](std::string_view name) { return resolver->resolve(name); });
  };
  // Here a resolver is built for each text and dropped afterwards, so it reflects the store at
  // that moment.
  services.annotate_summary_text = [](const pycompat::Value& output_dict, std::string_view ns,
                                      const std::string& text) {
    return build_resolver_from_output_dict(output_dict, ns).annotate_summary_text(text);
  };
}

}  // namespace lumora::shared::summaries
