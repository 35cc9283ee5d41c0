// Python surface of the external-source rewrites: the plain-text helper of the external
// feature split (the rewrites themselves work on feature sets, which stay in C++).

#include <pybind11/pybind11.h>

#include <string>

#include "lumora/_engine/components/translator/rewrites/function_external.hpp"
#include "module_registry.hpp"

namespace py = pybind11;
namespace rw = lumora::translator::rewrites;

LUMORA_PY_MODULE("components.translator.rewrites.rewrite_function_external", m) {
  m.def(
      "_datafusion_external_sql_has_positional_row",
      [](const std::string& query_sql) {
        return rw::datafusion_external_sql_has_positional_row(query_sql);
      },
      py::arg("query_sql"));
}
