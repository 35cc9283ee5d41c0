// Python surface of the user-level rewrites: the literal form of constants, the formula
// analysis questions and the method table of TRANSFORM.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "lumora/_engine/components/translator/rewrites/eval_const.hpp"
#include "lumora/_engine/components/translator/rewrites/formula_analysis.hpp"
#include "lumora/_engine/components/translator/rewrites/transform_method.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
namespace rw = lumora::translator::rewrites;

LUMORA_PY_MODULE("components.translator.rewrites.rewrite_eval_const", m) {
  m.def("format_const_value_for_omrel", &rw::format_const_value_for_omrel, py::arg("value"));
  m.def(
      "_extract_identifiers_from_formula",
      [](const std::string& formula) -> std::optional<std::set<std::string, std::less<>>> {
        return rw::_extract_identifiers_from_formula(formula);
      },
      py::arg("formula"));
  m.def(
      "_formula_is_resolvable",
      [](const std::string& formula, const std::set<std::string>& available_names) {
        return rw::_formula_is_resolvable(
            formula,
            std::set<std::string, std::less<>>(available_names.begin(), available_names.end()));
      },
      py::arg("formula"), py::arg("available_names"));
}

LUMORA_PY_MODULE("components.translator.rewrites.rewrite_transform_method", m) {
  py::dict table;
  for (const auto& [method, function] : rw::METHOD_TO_FUNCTION)
    table[py::str(std::string(method))] = py::str(std::string(function));
  m.attr("METHOD_TO_FUNCTION") = table;
}
