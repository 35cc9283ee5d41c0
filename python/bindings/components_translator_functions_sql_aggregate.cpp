// Python surface of the aggregate chapter: its railroad diagrams (the records, with their
// templates and text diagrams, are data).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "bindings/module_registry.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"

namespace py = pybind11;
namespace fns = lumora::translator::functions;

LUMORA_PY_MODULE("components.translator.functions.sql.aggregate", m) {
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
