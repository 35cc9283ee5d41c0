// Python surface of the aggregate chapter: its template generators, syntax diagrams and
// text constants.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <variant>

#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"

namespace py = pybind11;
namespace fns = lumora::translator::functions;

LUMORA_PY_MODULE("components.translator.functions.sql.aggregate", m) {
  m.attr("AGG_OPERATOR_SYNTAX_SUFFIX") = fns::kAggOperatorSyntaxSuffix;
  m.attr("AGG_WHERE") = fns::kAggWhere;
  m.attr("DUCK_ONLY_AGG_NOTES") = fns::kDuckOnlyAggNotes;
  m.def("generate_aggregation_templates", &fns::generate_aggregation_templates, py::arg("function"),
        py::arg("language"));
  // The templates by language, in their order, as source texts.
  m.def(
      "generate_all_aggregation_templates",
      [](const std::string& function) {
        py::dict out;
        const lumora::datamodel::FunctionTemplates templates =
            fns::generate_all_aggregation_templates(function);
        for (const auto& [language, slot] : templates.entries()) {
          out[py::cast(language)] = std::get<std::string>(slot);
        }
        return out;
      },
      py::arg("function"));
  m.def("aggregation_operator_text_diagram", &fns::aggregation_operator_text_diagram,
        py::arg("function_sql_name"));
  m.def("aggregation_operator_text_diagram_two_args",
        &fns::aggregation_operator_text_diagram_two_args, py::arg("function_sql_name"));
  m.def("aggregation_operator_text_diagram_approx_percentile",
        &fns::aggregation_operator_text_diagram_approx_percentile);
  m.def("aggregation_operator_text_diagram_count", &fns::aggregation_operator_text_diagram_count);
  m.def("aggregation_operator_text_diagram_array_agg",
        &fns::aggregation_operator_text_diagram_array_agg);
  m.def("aggregation_operator_text_diagram_quantile",
        &fns::aggregation_operator_text_diagram_quantile, py::arg("function_sql_name"));
  m.def("aggregation_operator_text_diagram_string_agg",
        &fns::aggregation_operator_text_diagram_string_agg);
  m.def("generate_aggregation_railroad", &fns::generate_aggregation_railroad,
        py::arg("function_name"));
  m.def("generate_aggregation_railroad_two_args", &fns::generate_aggregation_railroad_two_args,
        py::arg("function_name"));
  m.def("generate_aggregation_railroad_approx_percentile",
        &fns::generate_aggregation_railroad_approx_percentile);
  m.def("generate_aggregation_railroad_quantile", &fns::generate_aggregation_railroad_quantile,
        py::arg("function_name"));
  m.def("generate_aggregation_railroad_string_agg", &fns::generate_aggregation_railroad_string_agg);
}
