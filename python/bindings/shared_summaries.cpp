// The debug documents of development mode under their module paths: the story, the
// compilation tree, the EXPLAIN summary, the pipeline summary writer and the request-wide
// diagnostics (shared.summaries.*), the feature load trace (shared.debug.feature_intake)
// and the glossary of one namespace (shared.debug.resolver).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/shared/debug/feature_intake.hpp"
#include "lumora/_engine/shared/debug/resolver.hpp"
#include "lumora/_engine/shared/summaries/closure_setup_report.hpp"
#include "lumora/_engine/shared/summaries/compile_tree.hpp"
#include "lumora/_engine/shared/summaries/explain.hpp"
#include "lumora/_engine/shared/summaries/external_function_skips.hpp"
#include "lumora/_engine/shared/summaries/input_unrewritten.hpp"
#include "lumora/_engine/shared/summaries/load_trace_summary.hpp"
#include "lumora/_engine/shared/summaries/pipelines.hpp"
#include "lumora/_engine/shared/summaries/registry_feature_missing.hpp"
#include "lumora/_engine/shared/summaries/story.hpp"

namespace py = pybind11;
using namespace lumora::shared;
using namespace lumora::shared::summaries;
using pycompat::Value;

namespace {

// {(namespace, segment): (low, high)} as the flush's stage bounds.
StageBounds stage_bounds_of(const Value& value) {
  // An empty dict gives empty bounds, which is not the same as passing no bounds at all.
  StageBounds bounds;
  for (const auto& e : value.as_dict()) {
    const auto& key = e.key.items();
    const auto& pair = e.value.items();
    // Checked before the indexing below, for every entry, so a malformed key or value raises a
    // ValueError in Python instead of reading past the end.
    if (key.size() != 2 || pair.size() != 2)
      throw py::value_error("stage bounds are pairs of pairs");
    // The parts are taken by position, namespace first and segment second; a swapped pair would
    // not be noticed here.
    const std::pair<std::string, std::string> k{key[0].str(), key[1].str()};
    // Both ends go through the same call under one key: for {("sales", "base"): (3, 7)} it is
    // widened with 3 and then with 7. Several stages can be merged into one entry in this way.
    bounds.widen(k, pair[0].as_int());
    bounds.widen(k, pair[1].as_int());
  }
  return bounds;
}

}  // namespace

LUMORA_PY_MODULE("shared.summaries.story", m) {
  // The label has no default and must be given by name, so a call without it raises a TypeError.
  m.def("generate_story_md", &generate_story_md, py::arg("output_dict"), py::kw_only(),
        py::arg("request_dir_label"));
}

LUMORA_PY_MODULE("shared.summaries.compile_tree", m) {
  // The engine function takes a pointer, and the address of the argument is valid for this call
  // alone. A Python None arrives as a none value behind a non-null pointer.
  m.def(
      "generate_compile_tree_md",
      [](const Value& step_index) { return generate_compile_tree_md(&step_index); },
      py::arg("step_index"));
}

LUMORA_PY_MODULE("shared.summaries.explain", m) {
  m.def(
      "write_explain_summary",
      [](const std::string& request_dir, const Value& output_dict, const Value& stage_bounds) {
        // Without bounds the engine's shorter form of the call is used; an empty dict goes on to
        // the path below and is passed as real, empty bounds.
        if (stage_bounds.is_none()) return write_explain_summary(request_dir, output_dict);
        // Converted before the writer is called, so malformed bounds raise while nothing has been
        // written yet. The local also has to outlive the call, which receives its address.
        const StageBounds bounds = stage_bounds_of(stage_bounds);
        write_explain_summary(request_dir, output_dict, &bounds);
      },
      py::arg("request_dir"), py::arg("output_dict"), py::kw_only(),
      py::arg("stage_bounds") = py::none());
}

LUMORA_PY_MODULE("shared.summaries.pipelines", m) {
  // The names are matched to the C++ parameters by position, and only their number is checked at
  // compile time. If the parameters of the C++ function are reordered, these names must be
  // reordered too, or keyword calls would fill the wrong ones.
  m.def("write_pipeline_summaries", &write_pipeline_summaries, py::arg("output_dict"),
        py::arg("index_mapping"), py::arg("namespace"), py::arg("namespace_dir"),
        py::arg("summary_idx_str"));
}

LUMORA_PY_MODULE("shared.summaries.closure_setup_report", m) {
  // The generating function needs no directory, while the writing one takes the request directory
  // first. The four modules that follow keep this same argument order.
  m.def("generate_closure_setup_report_md", &generate_closure_setup_report_md,
        py::arg("output_dict"));
  m.def("write_closure_setup_report", &write_closure_setup_report, py::arg("request_dir"),
        py::arg("output_dict"));
}

LUMORA_PY_MODULE("shared.summaries.external_function_skips", m) {
  m.def("generate_external_function_skips_md", &generate_external_function_skips_md,
        py::arg("output_dict"));
  m.def("write_external_function_skips", &write_external_function_skips, py::arg("request_dir"),
        py::arg("output_dict"));
}

LUMORA_PY_MODULE("shared.summaries.load_trace_summary", m) {
  m.def("generate_load_trace_summary_md", &generate_load_trace_summary_md, py::arg("output_dict"));
  m.def("write_load_trace_summary", &write_load_trace_summary, py::arg("request_dir"),
        py::arg("output_dict"));
}

LUMORA_PY_MODULE("shared.summaries.registry_feature_missing", m) {
  m.def("generate_registry_feature_missing_diagnostic_md",
        &generate_registry_feature_missing_diagnostic_md, py::arg("output_dict"));
  m.def("write_registry_feature_missing_diagnostic", &write_registry_feature_missing_diagnostic,
        py::arg("request_dir"), py::arg("output_dict"));
}

LUMORA_PY_MODULE("shared.summaries.input_unrewritten", m) {
  m.def("generate_input_unrewritten_diagnostic_md", &generate_input_unrewritten_diagnostic_md,
        py::arg("output_dict"));
  m.def("write_input_unrewritten_diagnostic", &write_input_unrewritten_diagnostic,
        py::arg("request_dir"), py::arg("output_dict"));
}

LUMORA_PY_MODULE("shared.debug.feature_intake", m) {
  // Only the feature names may be given by position. The rest are required keywords, so that
  // arguments such as loaded and skipped_already_present cannot be swapped unseen at the call.
  m.def("record_load_features", &record_load_features, py::arg("feature_names"), py::kw_only(),
        py::arg("loaded"), py::arg("skipped_already_present"), py::arg("skipped_unnamed"),
        py::arg("keys_after"), py::arg("caller"));
  // Every argument is a required keyword here, including the key state before and after, so a
  // caller has to capture keys_before ahead of its own change.
  m.def("record_load_unnamed_features", &record_load_unnamed_features, py::kw_only(),
        py::arg("expanded"), py::arg("skipped_already_present"), py::arg("keys_before"),
        py::arg("keys_after"), py::arg("caller"));
  m.def("record_preload_registry_deps", &record_preload_registry_deps, py::kw_only(),
        py::arg("iteration"), py::arg("frontier"), py::arg("upstream"), py::arg("pending"),
        py::arg("keys_after"));
  m.def("record_related_inner_local_features", &record_related_inner_local_features, py::kw_only(),
        py::arg("mode"), py::arg("feature_final"), py::arg("result_keys"), py::arg("unnamed_keys"));
  // Has no defaults, so a caller with no additional dependencies must still pass that argument.
  m.def("record_extend_deps_slice", &record_extend_deps_slice, py::kw_only(), py::arg("anchor"),
        py::arg("dependencies"), py::arg("additional_dependencies"), py::arg("result_keys"),
        py::arg("unnamed_keys"));
  m.def("append_load_trace_summary", &append_load_trace_summary, py::arg("entry"));
  // Reads from the output dict it is handed, unlike the recording functions above, which are given
  // none.
  m.def("trace_entries_for_lookup", &trace_entries_for_lookup, py::arg("output_dict"),
        py::arg("namespace"), py::arg("lookup_name"));
}

LUMORA_PY_MODULE("shared.debug.resolver", m) {
  // The resolver is an engine object; its plain-value answers for one namespace.
  m.def(
      "glossary_markdown",
      [](const Value& output_dict, const std::string& ns) {
        // The resolver is built anew for each call and ends with it, so the returned text must not
        // refer to its storage. Later changes to the output dict show up in the next call.
        return build_resolver_from_output_dict(output_dict, ns).glossary_markdown();
      },
      py::arg("output_dict"), py::arg("namespace"));
  m.def(
      "resolve",
      [](const Value& output_dict, const std::string& ns, const std::string& internal_name,
         bool markdown) {
        // Each lookup pays for building the whole resolver, so resolving many names one at a time
        // repeats that work. Markdown is the default form; pass markdown=False for the other.
        return build_resolver_from_output_dict(output_dict, ns).resolve(internal_name, markdown);
      },
      py::arg("output_dict"), py::arg("namespace"), py::arg("internal_name"), py::kw_only(),
      py::arg("markdown") = true);
}
