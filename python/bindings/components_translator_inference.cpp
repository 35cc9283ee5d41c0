// Python surface of type inference: signature matching, the wildcard and equivalence
// tests of signature parameters, and the base name of aggregate and window functions.
// Type names travel as text (a DataTypeEnum member's name); enumeration members, which
// are texts, are accepted as well.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "lumora/_engine/components/translator/inference.hpp"
#include "module_registry.hpp"

namespace py = pybind11;
namespace inf = lumora::translator::inference;
using lumora::shared::DataTypeEnum;

namespace {

std::string type_name_of(const py::handle& item) {
  if (py::hasattr(item, "name") && !py::isinstance<py::str>(item)) {
    return py::str(item.attr("name"));
  }
  return py::str(item);
}

std::vector<lumora::datamodel::SignatureKey> signatures_of(const py::iterable& signatures) {
  std::vector<lumora::datamodel::SignatureKey> out;
  for (const py::handle& sig : signatures) {
    lumora::datamodel::SignatureKey key;
    for (const py::handle& t : py::reinterpret_borrow<py::iterable>(sig)) {
      const std::string name = type_name_of(t);
      const DataTypeEnum* member = lumora::shared::enum_find_name<DataTypeEnum>(name);
      if (member == nullptr) throw py::value_error("no data type named " + name);
      key.push_back(*member);
    }
    out.push_back(std::move(key));
  }
  return out;
}

}  // namespace

LUMORA_PY_MODULE("components.translator.inference", m) {
  m.def(
      "match_signature",
      [](const std::string& function, const py::iterable& param_types,
         const py::iterable& signatures) -> std::optional<std::string> {
        std::vector<std::string> names;
        for (const py::handle& t : param_types) names.push_back(type_name_of(t));
        return inf::match_signature(function, names, signatures_of(signatures));
      },
      py::arg("function"), py::arg("param_types"), py::arg("signatures"));
  m.def("_equivalent_types", &inf::equivalent_types, py::arg("pt"), py::arg("it"));
  m.def("_is_wildcard", &inf::is_wildcard, py::arg("it"));
  m.def("aggregate_function_from_window_function", &inf::aggregate_function_from_window_function,
        py::arg("function"));
}
