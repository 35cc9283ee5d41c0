// Python surface of the translation of parser output: the functions over parser features
// (dictionaries) whose arguments and results are plain values.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "lumora/_engine/components/translator/translation/antlr.hpp"
#include "lumora/_engine/components/translator/translation/antlr_construction.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
namespace t = lumora::translator;
using pycompat::Value;

// Binds parser-feature helpers of the translator under one Python module. Those bound by pointer
// expose the engine function's own C++ signature, while the two wrapped in lambdas forward plain
// Value arguments in the order received. The py::arg strings are part of the interface: keyword
// callers depend on them, and they must follow the order of the C++ parameters.
LUMORA_PY_MODULE("components.translator.antlr", m) {
  m.def("_get_applicable_properties", &t::applicable_properties, py::arg("used_local_properties"),
        py::arg("used_global_properties"));
  m.def("_property_is_null", &t::_property_is_null, py::arg("property_value"));
  m.def("_validate_for_clause_only_bind_assignments",
        &t::_validate_for_clause_only_bind_assignments, py::arg("antlr_features"));
  // The lambda fixes the Python signature at these three values, independent of the full parameter
  // list or overloads of the C++ function.
  m.def(
      "_create_unnamed_name",
      [](const Value& feature, const Value& selected, const Value& features) {
        return t::_create_unnamed_name(feature, selected, features);
      },
      py::arg("antlr_feature"), py::arg("antlr_feature_ids_selected"), py::arg("antlr_features"));
  m.def(
      "_resolve_param_identity",
      [](const Value& param_id, const Value& features) {
        return t::_resolve_param_identity(param_id, features);
      },
      py::arg("param_id"), py::arg("antlr_features"));
  m.def("_get_absolute_name", &t::_get_absolute_name, py::arg("antlr_feature"), py::arg("key"));
  m.def("get_position_info_for_feature", &t::get_position_info_for_feature,
        py::arg("antlr_feature"));
  m.def("get_formatting_info_for_feature", &t::get_formatting_info_for_feature,
        py::arg("antlr_feature"));
  m.def("_site_query_clause", &t::_site_query_clause, py::arg("antlr_feature"));
  m.def("_antlr_ids_used_as_function_params", &t::_antlr_ids_used_as_function_params,
        py::arg("antlr_features"));
  // Everything after kw_only must be passed by keyword. The flag has no default, so a call that
  // leaves it out fails with a TypeError.
  m.def("_as_name_local_feature_name", &t::_as_name_local_feature_name, py::arg("antlr_feature"),
        py::kw_only(), py::arg("skip_namespace_resolution"));
  m.def("is_function_registered_or_alias", &t::is_function_registered_or_alias,
        py::arg("function_name"));
}
