// Python surface of the pattern-matching and date-format chapters: the quantified LIKE
// templates by entry name and the Trino spelling of a strftime-style format.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "bindings/module_registry.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/like_quantified.hpp"

namespace py = pybind11;
namespace fns = lumora::translator::functions;

LUMORA_PY_MODULE("components.translator.functions.sql.like_quantified", m) {
  m.def("_canonical_quant_name", &fns::canonical_quant_name, py::arg("name"));
  m.def("_duck_sql", &fns::like_quantified_duck_sql, py::arg("name"), py::kw_only(),
        py::arg("ilike"));
  m.def("_trino_sql", &fns::like_quantified_trino_sql, py::arg("name"), py::kw_only(),
        py::arg("ilike"));
  m.def("_pg_sql", &fns::like_quantified_pg_sql, py::arg("name"), py::kw_only(), py::arg("ilike"));
}

LUMORA_PY_MODULE("components.translator.functions.sql.dateandtime", m) {
  m.def("_strftime_format_to_trino_date_format",
        &fns::dateandtime::strftime_format_to_trino_date_format, py::arg("fmt"));
}
