// Python surface of the EXTEND rewrite's plain-value parts: the bind-key entity families,
// the field name of a feature in a widened row and the name of the generated EXTEND.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "lumora/_engine/components/translator/rewrites/bind_key_types.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
namespace rw = lumora::translator::rewrites;

LUMORA_PY_MODULE("components.translator.rewrites.bind_key_types", m) {
  m.def("entity_family", &rw::entity_family, py::arg("entity"));
  m.def("entity_annotation_families_match", &rw::entity_annotation_families_match,
        py::arg("left_entity"), py::arg("right_entity"));
}

LUMORA_PY_MODULE("components.translator.rewrites.rewrite_features_extend", m) {
  m.def("feature_to_feature_ref", &rw::feature_to_feature_ref, py::arg("feature_name"));
  m.def(
      "extend_generated_name",
      [](py::handle base_value) {
        return rw::extend_generated_name(lumora::py::from_python(base_value));
      },
      py::arg("base_value"));
}
