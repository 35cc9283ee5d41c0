#include "lumora/_engine/shared/summaries/install.hpp"

#include "lumora/_engine/shared/debug/flush.hpp"
#include "lumora/_engine/shared/summaries/closure_setup_report.hpp"
#include "lumora/_engine/shared/summaries/compile_tree.hpp"
#include "lumora/_engine/shared/summaries/explain.hpp"
#include "lumora/_engine/shared/summaries/external_function_skips.hpp"
#include "lumora/_engine/shared/summaries/input_unrewritten.hpp"
#include "lumora/_engine/shared/summaries/load_trace_summary.hpp"
#include "lumora/_engine/shared/summaries/registry_feature_missing.hpp"
#include "lumora/_engine/shared/summaries/story.hpp"

namespace lumora::shared::summaries {

void install_request_summary_writers() {
  RequestSummaryWriters& w = request_summary_writers();
  w.generate_story_md = generate_story_md;
  w.generate_compile_tree_md = generate_compile_tree_md;
  w.write_explain_summary = write_explain_summary;
  w.write_input_unrewritten_diagnostic = write_input_unrewritten_diagnostic;
  w.write_registry_feature_missing_diagnostic = write_registry_feature_missing_diagnostic;
  w.write_load_trace_summary = write_load_trace_summary;
  w.write_closure_setup_report = write_closure_setup_report;
  w.write_external_function_skips = write_external_function_skips;
}

}  // namespace lumora::shared::summaries
