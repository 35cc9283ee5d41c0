// Python surface of the window chapter: its name tables. The chapter's records (templates,
// diagrams, documentation) are data and are read through the function registry.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "bindings/module_registry.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/window.hpp"

namespace py = pybind11;
namespace fns = lumora::translator::functions;

LUMORA_PY_MODULE("components.translator.functions.sql.window", m) {
  m.def("is_window_aggregate_function", &fns::is_window_aggregate_function, py::arg("function"));
  m.def("window_base_name", &fns::window_base_name, py::arg("function"));
}
