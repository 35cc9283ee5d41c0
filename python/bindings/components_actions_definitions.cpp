// Python surface of the definition statements, SHOW and SHOW CREATE: the functions whose
// arguments and results are plain values (type tests, filters, catalogue rows, texts).

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "lumora/_engine/components/actions/feature_ddl.hpp"
#include "lumora/_engine/components/actions/show_create_features.hpp"
#include "lumora/_engine/components/actions/show_entities.hpp"
#include "lumora/_engine/components/actions/show_entities_utils.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
using pycompat::Value;

// Both functions are bound by pointer, so their C++ parameter types decide which Python values
// pybind11 accepts, and the py::arg names are the keywords a Python caller may use.
LUMORA_PY_MODULE("components.actions.feature_ddl", m) {
  m.def("is_serving_prepared_statement_schema_type",
        &lumora::actions::is_serving_prepared_statement_schema_type, py::arg("data_type"));
  m.def("_split_serving_type_args", &lumora::actions::_split_serving_type_args, py::arg("args"));
}

// The bindings of the statement answers use this same module name for
// generate_query_sql_to_return_static_data, so look in both places before adding a function:
// pybind11 treats a second m.def of a name on one module as an overload, not as a replacement.
LUMORA_PY_MODULE("components.actions.show_entities", m) {
  m.def("generate_sql_filter_for_namespaces", &lumora::actions::generate_sql_filter_for_namespaces,
        py::arg("namespaces"), py::arg("level"));
  // From here to the docs builder no py::arg names are given, so whatever parameters these
  // functions take can be passed by position only; adding names would extend the Python interface.
  m.def("_show_recent_features_filter", &lumora::actions::_show_recent_features_filter);
  m.def("generate_dict_for_show_functions", &lumora::actions::generate_dict_for_show_functions);
  m.def("generate_dict_for_show_signatures", &lumora::actions::generate_dict_for_show_signatures);
  m.def("generate_dict_for_show_tests", &lumora::actions::generate_dict_for_show_tests);
  m.def("generate_dict_for_show_docs", &lumora::actions::generate_dict_for_show_docs);
  m.def("_clean_operator", &lumora::actions::_clean_operator, py::arg("operator_template"));
}

LUMORA_PY_MODULE("components.actions.show_create_features", m) {
  m.def(
      "_strip_query_sql_wrapper",
      [](const std::string& query_sql) {
        return lumora::actions::_strip_query_sql_wrapper(query_sql);
      },
      py::arg("query_sql"));
}

LUMORA_PY_MODULE("components.actions.show_entities_utils", m) {
  // The lambda takes the entity by value, which hands convert_content a named, non-const Value of
  // this call rather than a temporary.
  m.def(
      "convert_content",
      [](Value entity, const std::string& target) {
        return lumora::actions::convert_content(entity, target);
      },
      py::arg("entity"), py::arg("target"));
  m.def("convert_to_md_format", &lumora::actions::convert_to_md_format, py::arg("entity"));
  m.def("convert_mermaid_blocks_for_non_svelte",
        &lumora::actions::convert_mermaid_blocks_for_non_svelte, py::arg("content"));
  m.def("expand_orl_examples_with_code", &lumora::actions::expand_orl_examples_with_code,
        py::arg("content"));
  m.def("clean_frontmatter_for_svelte", &lumora::actions::clean_frontmatter_for_svelte,
        py::arg("content"));
}
