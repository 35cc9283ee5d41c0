// Python surface of the window chapter: its name tables, positions, template generators,
// diagrams and text constants.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <variant>

#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/window.hpp"

namespace py = pybind11;
namespace fns = lumora::translator::functions;

namespace {

// The templates by language, in their order, as source texts.
py::dict templates_dict(const lumora::datamodel::FunctionTemplates& templates) {
  py::dict out;
  for (const auto& [language, slot] : templates.entries()) {
    out[py::cast(language)] = std::get<std::string>(slot);
  }
  return out;
}

}  // namespace

LUMORA_PY_MODULE("components.translator.functions.sql.window", m) {
  m.attr("WINDOW_OVER_SEE_ALSO") = fns::kWindowOverSeeAlso;
  m.attr("DUCK_ONLY_WINDOW_NOTES") = fns::kDuckOnlyWindowNotes;
  m.def("is_window_aggregate_function", &fns::is_window_aggregate_function, py::arg("function"));
  m.def("window_base_name", &fns::window_base_name, py::arg("function"));
  m.def("generate_positions", &fns::generate_positions, py::arg("function"));
  m.def("generate_evaluation_kind", &fns::generate_evaluation_kind);
  m.def("generate_window_function_template", &fns::generate_window_function_template,
        py::arg("function"), py::arg("language"));
  m.def(
      "generate_window_function_templates",
      [](const std::string& function) {
        return templates_dict(fns::generate_window_function_templates(function));
      },
      py::arg("function"));
  m.def(
      "generate_window_function_templates_duck_only",
      [](const std::string& function) {
        return templates_dict(fns::generate_window_function_templates_duck_only(function));
      },
      py::arg("function"));
  m.def("generate_regr_window_templates_bigquery", &fns::generate_regr_window_templates_bigquery,
        py::arg("function"));
  m.def("get_window_display_name", &fns::get_window_display_name, py::arg("function"));
  m.def("window_operator_text_shape", &fns::window_operator_text_shape, py::arg("function"));
  m.def("generate_window_operator_text_diagram", &fns::generate_window_operator_text_diagram,
        py::arg("function"));
  m.def("generate_window_function_railroad", &fns::generate_window_function_railroad,
        py::arg("function_name"));
}
