// Python surface of the formatting-hook module: its functions and constants whose
// arguments and results are plain values.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "bindings/module_registry.hpp"
#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"

namespace py = pybind11;
namespace fmt = lumora::format;

// Exposes two naming helpers and a table of comparison symbols to Python. The table is filled at
// module setup by asking the engine for each operator's symbol, so the spellings are defined in
// one place.
LUMORA_PY_MODULE("components.translator.format.helpers", m) {
  m.def(
      "_entity_type_suffix",
      [](const std::optional<std::string>& entity, bool lowercase_identifiers) {
        // A None entity arrives as an empty optional and is left for the engine to handle.
        return fmt::entity_type_suffix(entity, lowercase_identifiers);
      },
      py::arg("entity"), py::kw_only(), py::arg("lowercase_identifiers"));
  m.def(
      "_is_unnamed_feature_name",
      [](const std::string& feature_name) { return fmt::is_unnamed_feature_name(feature_name); },
      py::arg("feature_name"));
  py::dict symbols;
  // Only the names listed here reach the Python table; an operator added to the engine needs an
  // entry in this list too.
  for (const char* name : {"LESS_THAN", "LESS_THAN_OR_EQUALS", "GREATER_THAN",
                           "GREATER_THAN_OR_EQUALS", "EQUALS", "NOT_EQUALS"}) {
    symbols[name] = std::string(fmt::compare_chain_symbol(name));
  }
  m.attr("_COMPARE_CHAIN_OP_SYMBOLS") = symbols;
}
