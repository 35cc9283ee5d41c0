// Python surface of type inference: signature matching, the wildcard and equivalence
// tests of signature parameters, and the base name of aggregate and window functions.
// Data types are DataTypeEnum members or their texts (a member is a text: its value, which
// is its name).

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "module_registry.hpp"

namespace py = pybind11;
namespace inf = lumora::translator::inference;

LUMORA_PY_MODULE("components.translator.inference", m) {
  m.def(
      "match_signature",
      [](const std::string& function, const std::vector<std::string>& param_types,
         const std::vector<lumora::datamodel::SignatureKey>& signatures)
          -> std::optional<std::string> {
        return inf::match_signature(function, param_types, signatures);
      },
      py::arg("function"), py::arg("param_types"), py::arg("signatures"));
  m.def("_equivalent_types", &inf::equivalent_types, py::arg("pt"), py::arg("it"));
  m.def("_is_wildcard", &inf::is_wildcard, py::arg("it"));
  m.def("aggregate_function_from_window_function", &inf::aggregate_function_from_window_function,
        py::arg("function"));
}
