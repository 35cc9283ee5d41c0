// Python surface of the inline-data helpers of the external-table rewrite: the functions
// whose arguments and results are plain values.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/components/translator/rewrites/inline_values.hpp"
#include "lumora/_engine/shared/jinja.hpp"

namespace py = pybind11;
namespace rw = lumora::translator::rewrites;
using lumora::py::from_python;
using lumora::py::to_python;

LUMORA_PY_MODULE("components.translator.rewrites.rewrite_external_table", m) {
  m.def(
      "_parse_slt_literal_text",
      [](const std::string& text) { return to_python(rw::parse_slt_literal_text(text)); },
      py::arg("text"));
  m.def(
      "_parse_interval_parts_for_trino_tsv",
      [](const std::string& value) -> py::object {
        const std::optional<rw::IntervalParts> parts =
            rw::parse_interval_parts_for_trino_tsv(value);
        if (!parts) return py::none();
        py::list out;
        for (std::int64_t p : *parts) out.append(p);
        return out;
      },
      py::arg("value"));
  m.def(
      "_trino_interval_literal_sql",
      [](std::string_view value) { return rw::trino_interval_literal_sql(value); },
      py::arg("value"));
  m.def(
      "_escape_sql_string",
      [](py::handle value, std::optional<lumora::shared::LanguageEnum> language) {
        return rw::escape_sql_string(from_python(value), language);
      },
      py::arg("value"), py::arg("language") = py::none());
  m.def(
      "_message_end",
      [](const std::string& feature_name, py::none) {
        return rw::message_end(feature_name, nullptr);
      },
      py::arg("feature_name"), py::arg("local_features") = py::none());
  m.attr("TEMPLATE_SELECT_QUERY") = rw::template_select_query().source();
}
