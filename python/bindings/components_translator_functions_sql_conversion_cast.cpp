// Python surface of the casts of the conversion chapter: Trino's non-finite float
// spellings (the records, with their templates, are data).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "bindings/module_registry.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/conversion.hpp"

namespace py = pybind11;
namespace fns = lumora::translator::functions;

LUMORA_PY_MODULE("components.translator.functions.sql.conversion", m) {
  m.def(
      "_trino_nonfinite_float_spelling",
      [](const std::string& text) -> std::optional<std::string> {
        std::string spelling = fns::trino_nonfinite_float_spelling(text);
        if (spelling.empty()) return std::nullopt;
        return spelling;
      },
      py::arg("text"));
}
