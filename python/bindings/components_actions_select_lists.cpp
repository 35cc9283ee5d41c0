// Python surface of components.actions.utils: the select-list helpers that take and give
// plain values, the DuckDB queries and the SQL post-processing.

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
  // The list of expressions is copied into a C++ vector before the call, so the caller's Python
  // list is left as it was; an item that is no string makes the call fail with a TypeError.
  m.def(
      "feature_expressions_to_feature_names",
      [](const std::vector<std::string>& feature_expressions) {
        return lumora::actions::feature_expressions_to_feature_names(feature_expressions);
      },
      pybind11::arg("feature_expressions"),
      "Select expressions resolved to feature names; star patterns expand through SHOW.");
  m.def("feature_names_from_query", &lumora::actions::feature_names_from_query,
        pybind11::arg("query"),
        "The feature names a SHOW statement lists, through a nested query.");
  m.def(
      "query_duckdb_local",
      [](const std::string& sql) {
        // The rows are turned into Python objects here by hand, whereas query_duckdb below returns
        // its C++ result and leaves the conversion to pybind11.
        return lumora::py::to_python(lumora::actions::query_duckdb_local(sql));
      },
      pybind11::arg("sql"),
      "Runs SQL on a fresh local DuckDB connection (external access off) and returns its rows "
      "as records.");
  m.def("get_registry_db_prefix", &lumora::actions::get_registry_db_prefix);
  // The keyword is the py::arg name, not the lambda's parameter name: this function takes
  // `sql_query`, while query_duckdb_local takes `sql`.
  m.def(
      "query_duckdb", [](const std::string& sql) { return lumora::actions::query_duckdb(sql); },
      pybind11::arg("sql_query"),
      "Runs SQL on the request's DuckDB connection, which holds the registry tables.");
  m.def(
      "query_dict_with_duckdb",
      [](const pycompat::Value& records, const std::string& sql) {
        return lumora::actions::query_dict_with_duckdb(records, sql);
      },
      pybind11::arg("data_dict"), pybind11::arg("sql_query"),
      "Runs SQL over the records given, as the table data_table, on a fresh connection.");
  m.def("numpy_to_python_type", &lumora::actions::numpy_to_python_type, pybind11::arg("obj"));
  // Emitter and optimize follow kw_only, so they must be named: a third positional argument is a
  // TypeError, `emitter=...` works. Leaving emitter out, or passing None, gives an empty optional.
  // The enumeration parameters need their casters, so a value these cannot convert is refused
  // before the lambda runs.
  m.def(
      "postprocess_query_sql",
      [](lumora::shared::LanguageEnum language, const std::string& query_sql,
         std::optional<lumora::shared::SqlEmitter> emitter, const std::string& optimize) {
        return lumora::actions::postprocess_query_sql(language, query_sql, emitter, optimize);
      },
      pybind11::arg("language"), pybind11::arg("query_sql"), pybind11::kw_only(),
      pybind11::arg("emitter") = pybind11::none(), pybind11::arg("optimize") = "default");
}
