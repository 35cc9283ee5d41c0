// Python surface of the EXTEND stage compiler's plain-value parts: the generated-column
// suffix, the unescaping of ON texts and the pass-through list.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/stages/templates/extend.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
namespace tr = lumora::translator;

LUMORA_PY_MODULE("components.translator.query_sql.extend", m) {
  m.def("_extend_col_suffix", &tr::_extend_col_suffix, py::arg("feature_final"));
  m.def("_extend_on_unescape_opaque_text", &tr::_extend_on_unescape_opaque_text, py::arg("text"));
  m.def("pass_through_features_excluding_added_overlap",
        &tr::pass_through_features_excluding_added_overlap, py::arg("features_non_affected"),
        py::arg("features_external_added"));
}
