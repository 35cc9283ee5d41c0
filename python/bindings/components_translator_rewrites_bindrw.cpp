// Python surface of the table-binding rewrite's plain helpers: the literal-only BIND TO
// functions and the source name of an external query feature.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <set>
#include <string>

#include "bindings/module_registry.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_tables.hpp"

namespace py = pybind11;
namespace rw = lumora::translator::rewrites;

LUMORA_PY_MODULE("components.translator.rewrites.rewrite_features_tables", m) {
  py::set functions;
  for (const std::string& name : rw::literal_only_bind_to_functions()) functions.add(py::str(name));
  m.attr("_LITERAL_ONLY_BIND_TO_FUNCTIONS") = py::frozenset(functions);
  m.def(
      "_external_source_name_from_query",
      [](const std::string& query_feature_name) {
        return rw::external_source_name_from_query(query_feature_name);
      },
      py::arg("query_feature_name"));
}
