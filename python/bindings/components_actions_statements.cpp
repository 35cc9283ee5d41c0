// Python surface of the statement answers whose arguments and results are plain values:
// the FIELDS projection of EXPLAIN and DESCRIBE, the static-rows SQL, the USE merge and the
// bounded listing of available names.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "lumora/_engine/components/actions/query_tool_fields.hpp"
#include "lumora/_engine/components/actions/show_entities.hpp"
#include "lumora/_engine/components/registry/name_listing.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
using pycompat::Value;

namespace {

// Collects into a mutable set first, because a frozenset takes no additions once made. Python gets
// a copy, so nothing done there reaches the C++ allowlist.
py::frozenset names_of(const lumora::actions::FieldAllowlist& names) {
  py::set out;
  for (const std::string& n : names) out.add(py::str(n));
  return py::frozenset(out);
}

// An item that cannot be read as a string raises instead of being skipped. The argument has to be
// a collection of names: a bare text "AB" is iterable too and would give the entries "A" and "B".
lumora::actions::FieldAllowlist allowlist_of(const py::iterable& names) {
  lumora::actions::FieldAllowlist out;
  for (py::handle n : names) out.insert(py::cast<std::string>(n));
  return out;
}

}  // namespace

LUMORA_PY_MODULE("components.actions.query_tool_fields", m) {
  m.attr("EXPLAIN_FIELDS_ALLOWLIST") = names_of(lumora::actions::explain_fields_allowlist());
  m.attr("DESCRIBE_FIELDS_ALLOWLIST") = names_of(lumora::actions::describe_fields_allowlist());
  // The fields argument has no default, but None is accepted and arrives as an empty optional,
  // distinct from an empty list. The allowlist and the tool name must be given by keyword; the
  // allowlist is rebuilt on each call, so one of the frozensets above or any other iterable of
  // names will do.
  m.def(
      "project_payload_fields",
      [](const Value& payload, std::optional<std::vector<std::string>> fields,
         const py::iterable& allowed, const std::string& tool) {
        return lumora::actions::project_payload_fields(payload, fields, allowlist_of(allowed),
                                                       tool);
      },
      py::arg("payload"), py::arg("fields"), py::kw_only(), py::arg("allowed"), py::arg("tool"));
  m.def("_project_one_object", &lumora::actions::_project_one_object, py::arg("obj"),
        py::arg("fields_upper"));
}

LUMORA_PY_MODULE("components.actions.show_entities", m) {
  m.def(
      "generate_query_sql_to_return_static_data",
      [](const Value& data, const Value& fixed_columns, lumora::shared::LanguageEnum language) {
        return lumora::actions::generate_query_sql_to_return_static_data(data, fixed_columns,
                                                                         language);
      },
      py::arg("data"), py::arg("fixed_columns"), py::arg("language"));
}

LUMORA_PY_MODULE("components.registry.name_listing", m) {
  // The default limit is converted to a Python integer when this line runs and is stored with the
  // function.
  m.def("bounded_name_listing", &lumora::registry::bounded_name_listing, py::arg("wanted"),
        py::arg("names"), py::arg("limit") = lumora::registry::kListedNamesLimit);
}
