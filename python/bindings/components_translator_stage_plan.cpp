// Python surface of the flat CTE plan's naming and text helpers.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "lumora/_engine/components/translator/plan/stage_plan.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
namespace tr = lumora::translator;

LUMORA_PY_MODULE("components.translator.stage_plan", m) {
  m.def("compute_semantic_cte_name", &tr::compute_semantic_cte_name, py::arg("cte_type"),
        py::arg("feature_name") = std::nullopt, py::arg("layer") = std::nullopt);
  m.def("_sanitize_cte_name", &tr::_sanitize_cte_name, py::arg("name"));
  m.def("_placeholder_to_legacy_cte_name", &tr::_placeholder_to_legacy_cte_name,
        py::arg("placeholder"));
  m.def("_find_matching_sql_paren", &tr::_find_matching_sql_paren, py::arg("sql"),
        py::arg("open_paren_pos"));
  m.def("extract_cte_body", &tr::extract_cte_body, py::arg("cte_sql"),
        py::arg("target_name") = std::nullopt);
}
