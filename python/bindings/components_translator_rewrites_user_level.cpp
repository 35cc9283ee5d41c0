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

namespace {

py::frozenset frozen(const std::set<std::string, std::less<>>& names) {
  py::set out;
  for (const std::string& name : names) out.add(py::str(name));
  return py::frozenset(out);
}

}  // namespace

LUMORA_PY_EAGER_MODULE("components.translator.rewrites.rewrite_eval_const", m) {
  py::class_<rw::FormulaAnalysis, std::shared_ptr<rw::FormulaAnalysis>>(m, "FormulaAnalysis")
      .def_property_readonly("identifiers",
                             [](const rw::FormulaAnalysis& a) { return frozen(a.identifiers); })
      .def_property_readonly("base_fields",
                             [](const rw::FormulaAnalysis& a) { return frozen(a.base_fields); })
      .def_property_readonly("field_accesses",
                             [](const rw::FormulaAnalysis& a) {
                               py::list out;
                               for (const auto& [base, fields] : a.field_accesses)
                                 out.append(py::make_tuple(base, py::tuple(py::cast(fields))));
                               return py::tuple(out);
                             })
      .def_readonly("has_aggregate", &rw::FormulaAnalysis::has_aggregate)
      .def_property_readonly("comparisons",
                             [](const rw::FormulaAnalysis& a) {
                               py::list out;
                               for (const auto& [left, op, right] : a.comparisons)
                                 out.append(py::make_tuple(left, op, right));
                               return py::tuple(out);
                             })
      .def("__eq__",
           [](const rw::FormulaAnalysis& a, const rw::FormulaAnalysis& b) { return a == b; });
  m.def(
      "_analyze_formula",
      [](const std::string& formula) -> std::shared_ptr<rw::FormulaAnalysis> {
        // The cached record is immutable; Python gets its own copy to hold.
        rw::FormulaAnalysisPtr analysis = rw::_analyze_formula(formula);
        if (analysis == nullptr) return nullptr;
        return std::make_shared<rw::FormulaAnalysis>(*analysis);
      },
      py::arg("formula"));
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
