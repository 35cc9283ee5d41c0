// lumora._engine.components.translator.feature_graph: the graph's enumerations, its tables
// of function names and the name test for generated features. The graph itself stays in
// the engine.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"

namespace py = pybind11;
using namespace lumora::translator;

namespace {

// Publishes the graph's enumerations and constant name tables as attributes of one Python module,
// next to a single name test. The tables are copied into Python objects at module setup, so
// nothing in Python points into engine storage. This helper goes through a set, which drops the
// table order and any duplicates; it therefore suits membership tests only.
template <std::size_t N>
py::frozenset names(const std::array<std::string_view, N>& table) {
  py::set out;
  for (std::string_view name : table) out.add(py::str(std::string(name)));
  return py::frozenset(out);
}

}  // namespace

// Names the same five enums that the module body creates below. The two lists are written out
// separately, so a change to one has to be repeated in the other.
LUMORA_PY_ENUM_HOMES("components.translator.feature_graph", FeatureOrigin, FeatureRole, LiteralKind,
                     PipelineMode, LiteralEdgeKind);

LUMORA_PY_MODULE("components.translator.feature_graph", m) {
  // Fetched once and handed to each enum, so all five classes are built on the same base object.
  py::object base = lumora::py::better_enum_base();
  lumora::py::make_python_enum<FeatureOrigin>(m, base);
  lumora::py::make_python_enum<FeatureRole>(m, base);
  lumora::py::make_python_enum<LiteralKind>(m, base);
  lumora::py::make_python_enum<PipelineMode>(m, base);
  lumora::py::make_python_enum<LiteralEdgeKind>(m, base);
  m.attr("_SOURCE_MAPPING_FUNCTIONS") = names(kSourceMappingFunctions);
  m.attr("_SOURCE_FUNCTIONS") = names(kSourceFunctions);
  m.attr("_BINDING_FUNCTIONS") = names(kBindingFunctions);
  m.attr("_NESTED_GRAPH_FUNCTIONS") = names(kNestedGraphFunctions);
  m.attr("_METAPROGRAMMING_FUNCTIONS") = names(kMetaprogrammingFunctions);
  m.attr("_STRUCTURAL_FUNCTIONS") = names(kStructuralFunctions);
  // Built as a tuple instead of through names() because the table order is kept this way, and
  // because str.startswith accepts a tuple of prefixes but not a frozenset.
  py::list prefixes;
  for (std::string_view prefix : kSyntheticNamePrefixes) prefixes.append(std::string(prefix));
  m.attr("_SYNTHETIC_NAME_PREFIXES") = py::tuple(prefixes);
  m.attr("_GRAIN_FUNCTIONS") = names(kGrainFunctions);
  m.def("_looks_synthetic",
        [](const std::string& name) { return FeatureGraph::_looks_synthetic(name); });
}
