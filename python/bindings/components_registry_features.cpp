// Python surface of the plain-value parts of the feature lookup: function-name scores and
// the type proposals.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "lumora/_engine/components/registry/features.hpp"
#include "module_registry.hpp"

namespace py = pybind11;

LUMORA_PY_MODULE("components.registry.features", m) {
  m.def("calculate_function_similarity_score",
        &lumora::registry::calculate_function_similarity_score, py::arg("attempted_name"),
        py::arg("candidate_name"));
  m.def("suggest_similar_types", &lumora::registry::suggest_similar_types, py::arg("invalid_type"));
}
