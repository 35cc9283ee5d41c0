// The debug summaries under their module paths: the EXTEND, RECURSE and RELATED pipeline
// summaries (with the unwrapping of logged values they share), the temporal logs and the
// rewrite summary.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/shared/summaries/pipeline_summaries.hpp"
#include "lumora/_engine/shared/summaries/rewrite.hpp"
#include "lumora/_engine/shared/summaries/temporal.hpp"

namespace py = pybind11;
using namespace lumora::shared;

namespace {

// namespace_has_<kind>_pipeline_entry and the two generators of one kind.
void def_pipeline_summary(py::module_& m, const PipelineSummaryKind& kind,
                          const std::string& name) {
  // The namespace crosses as a Python str.
  m.def(("namespace_has_" + name + "_pipeline_entry").c_str(),
        [&kind](const pycompat::Value& output_dict, const std::string& ns) {
          // `kind` is captured by reference, here and in the two generators, so it must outlive
          // the Python functions made from these lambdas. The dictionary arrives as a converted
          // copy, so nothing done to it here shows in the caller's dictionary.
          return kind.has_entry(output_dict, ns);
        },
        py::arg("output_dict"), py::arg("namespace"));
  // The name is pasted into the middle: "recurse" gives generate_recurse_pipeline_summary_txt.
  // Both generators accept the namespace by keyword only, while the entry test above also takes it
  // by position.
  m.def(("generate_" + name + "_pipeline_summary_txt").c_str(),
        [&kind](const pycompat::Value& output_dict, const IndexMapping& mapping,
                const std::string& ns) { return kind.generate_txt(output_dict, mapping, ns); },
        py::arg("output_dict"), py::arg("index_mapping"), py::kw_only(), py::arg("namespace"));
  m.def(("generate_" + name + "_pipeline_summary_formatted_md").c_str(),
        [&kind](const pycompat::Value& output_dict, const IndexMapping& mapping,
                const std::string& ns) {
          return kind.generate_formatted_md(output_dict, mapping, ns);
        },
        py::arg("output_dict"), py::arg("index_mapping"), py::kw_only(), py::arg("namespace"));
}

// Returns a reference into the table of kinds, which the bound lambdas go on using after the
// module is set up. The comparison is exact, so "RECURSE" is found and "recurse" is not; this is
// why callers give the lower-case Python name separately.
const PipelineSummaryKind& kind_named(std::string_view name) {
  for (const PipelineSummaryKind& kind : pipeline_summary_kinds()) {
    if (kind.kind == name) return kind;
  }
  // Reached while a module is being bound, so a misspelt kind stops the binding at once instead of
  // leaving functions that fail when called.
  throw std::logic_error("no pipeline summary kind " + std::string(name));
}

}  // namespace

LUMORA_PY_MODULE("shared.recurse_pipeline_summary", m) {
  def_pipeline_summary(m, kind_named("RECURSE"), "recurse");
  // The result is turned into a Python object before the argument's caster breaks any cycles, so a
  // returned part of the argument still has its contents when it is converted.
  m.def("unwrap_logged_value", &unwrap_logged_value, py::arg("value"));
}

LUMORA_PY_MODULE("shared.related_pipeline_summary", m) {
  def_pipeline_summary(m, kind_named("RELATED"), "related");
}

LUMORA_PY_MODULE("shared.extend_pipeline_summary", m) {
  def_pipeline_summary(m, kind_named("EXTEND"), "extend");
}

// The functions are bound directly, so their C++ signatures decide how arguments convert. The
// argument names given here are part of the Python interface, since callers may pass them by
// keyword.
LUMORA_PY_MODULE("shared.summaries.temporal", m) {
  m.def("generate_mutation_log_md", &generate_mutation_log_md, py::arg("output_dict"),
        py::arg("namespace"));
  m.def("generate_inference_rounds_md", &generate_inference_rounds_md, py::arg("output_dict"),
        py::arg("namespace"));
  m.def("generate_closure_evolution_md", &generate_closure_evolution_md, py::arg("output_dict"),
        py::arg("namespace"));
  m.def("generate_final_nodes_log_md", &generate_final_nodes_log_md, py::arg("output_dict"),
        py::arg("namespace"));
  // Namespace and directory are keyword-only here, unlike in write_rewrite_summary below, which
  // also takes them by position.
  m.def("write_temporal_summaries", &write_temporal_summaries, py::arg("output_dict"),
        py::kw_only(), py::arg("namespace"), py::arg("summary_dir"));
}

LUMORA_PY_MODULE("shared.summaries.rewrite", m) {
  m.def("write_rewrite_summary", &write_rewrite_summary, py::arg("output_dict"),
        py::arg("namespace"), py::arg("summary_dir"));
}
