// Python surface of the source chapter's display template and of the railroad text of
// variadic calls.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "bindings/module_registry.hpp"
#include "lumora/_engine/components/translator/catalogue/omrel/source.hpp"
#include "lumora/_engine/components/translator/catalogue/shared.hpp"

namespace py = pybind11;
namespace fns = lumora::translator::functions;

// Binds two text-producing helpers, each into the Python module that matches its chapter; both
// pass their arguments straight to the engine and return its result.
LUMORA_PY_MODULE("components.translator.functions.omrel.source", m) {
  m.def("display_source_sql", &fns::source::display_source_sql, py::arg("function"),
        py::arg("params"));
}

LUMORA_PY_MODULE("components.translator.functions.shared", m) {
  // The lambda limits the Python signature to two required strings, whatever else the C++ function
  // may accept.
  m.def(
      "generate_unbounded_railroad",
      [](const std::string& function_name, const std::string& value_name) {
        return fns::generate_unbounded_railroad(function_name, value_name);
      },
      py::arg("function_name"), py::arg("value_name"));
}
