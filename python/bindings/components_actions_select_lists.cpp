// Python surface of components.actions.utils: the select-list helpers that take and give
// plain values, and the local DuckDB query.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "lumora/_engine/components/actions/select_lists.hpp"
#include "lumora/_engine/components/actions/utils.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

LUMORA_PY_MODULE("components.actions.utils", m) {
  m.def("is_select_star_antlr_value", &lumora::actions::is_select_star_antlr_value,
        pybind11::arg("antlr_feature"),
        "Whether a select-list item is a star form (a text beginning with '*' that no literal "
        "function made).");
  m.def("feature_expressions_to_feature_names",
        &lumora::actions::feature_expressions_to_feature_names,
        pybind11::arg("feature_expressions"),
        "Select expressions resolved to feature names; star patterns expand through SHOW.");
  m.def("feature_names_from_query", &lumora::actions::feature_names_from_query,
        pybind11::arg("query"),
        "The feature names a SHOW statement lists, through a nested query.");
  m.def(
      "query_duckdb_local",
      [](const std::string& sql) {
        return lumora::py::to_python(lumora::actions::query_duckdb_local(sql));
      },
      pybind11::arg("sql"),
      "Runs SQL on a fresh local DuckDB connection (external access off) and returns its rows "
      "as records.");
}
