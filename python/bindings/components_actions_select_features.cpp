// Python surface of the FOR-clause binding validation's plain-value parts: the reference
// exemptions and the name tables.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"
#include "lumora/_engine/components/actions/for_clause_bindings.hpp"
#include "module_registry.hpp"

namespace py = pybind11;
namespace fc = lumora::actions::for_clause;

namespace {

// Copies the views into strings first, since the vector caster of pybind11/stl.h turns those into
// a list that the frozenset is built from. Order is lost and duplicates collapse: a table of "a",
// "b", "a" gives two members.
template <std::size_t N>
py::object frozen(const std::array<std::string_view, N>& table) {
  return py::frozenset(py::cast(std::vector<std::string>(table.begin(), table.end())));
}

}  // namespace

LUMORA_PY_MODULE("components.actions.select_features", m) {
  m.def(
      "reference_skips_for_binding_validation",
      [](const std::optional<std::string>& reference) {
        // None arrives as an empty optional, which stays distinct from an empty text. The argument
        // has no default, so a caller without a reference must still pass None.
        return lumora::actions::reference_skips_for_binding_validation(reference);
      },
      py::arg("reference"),
      "Whether the nested compilation under this reference path skips the FOR-clause check.");
  m.attr("_BIND_FUNCTIONS") = frozen(fc::kBindFunctions);
  m.attr("_BIND_MULTI_FUNCTIONS") = frozen(fc::kBindMultiFunctions);
  m.attr("_CROSS_ENTITY_SCOPE_FUNCTIONS") = frozen(fc::kCrossEntityScopeFunctions);
  m.attr("_SUBQUERY_SCOPE_FUNCTIONS") = frozen(fc::kSubqueryScopeFunctions);
  m.attr("_AGGREGATE_FUNCTIONS") = frozen(fc::kAggregateFunctions);
  // Stays a tuple, which keeps the table's order and can be handed to Python's str.startswith as
  // it is; a frozenset cannot.
  m.attr("_TABLE_FUNCTIONS_PREFIXES") = py::tuple(py::cast(std::vector<std::string>(
      fc::kTableFunctionPrefixes.begin(), fc::kTableFunctionPrefixes.end())));
  m.attr("_FOR_BINDING_VALIDATION_SKIP_REFERENCES") = frozen(fc::kSkipReferences);
  m.attr("_FOR_BINDING_VALIDATION_SKIP_REFERENCE_TAILS") = frozen(fc::kSkipReferenceTails);
}
