// Python surface of the keyset SQL helpers of the @BIND_KEYSET rewrite: source names, the
// tables and placeholders of a query and the substitution of parameter values.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_keyset.hpp"

namespace py = pybind11;
namespace rw = lumora::translator::rewrites;

LUMORA_PY_MODULE("components.translator.rewrites.rewrite_bind_keyset", m) {
  m.def("_normalize_source", &rw::_normalize_source, py::arg("value"));
  m.def("_sql_lineage", &rw::_sql_lineage, py::arg("sql"), py::arg("language"));
  m.def("_placeholder_names", &rw::_placeholder_names, py::arg("query"), py::arg("language"));
  m.def("_substitute", &rw::_substitute, py::arg("query"), py::arg("values"), py::arg("language"),
        py::arg("keyset_name"));
}
