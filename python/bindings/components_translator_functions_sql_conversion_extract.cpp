// Python surface of the EXTRACT entries of the conversion chapter: the template shared by
// DuckDB, Trino and BigQuery.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>

#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/conversion_extract.hpp"

namespace py = pybind11;
namespace fns = lumora::translator::functions;
using lumora::shared::LanguageEnum;

LUMORA_PY_MODULE("components.translator.functions.sql.conversion", m) {
  m.def(
      "extract_template",
      [](std::optional<LanguageEnum> language) {
        return fns::extract_template(language.value_or(LanguageEnum::OMREL));
      },
      py::arg("language") = py::none());
}
