// Python surface of the literal tokens, feature labels, source SQL and template helper
// modules: their functions whose arguments and results are plain values.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/components/translator/stages/tplexpr.hpp"

namespace py = pybind11;
namespace tr = lumora::translator;
using lumora::py::from_python;

// Binds literal formatting, feature labelling and source-error helpers into separate Python
// modules. Arguments that may be of any Python type arrive as handles and pass through
// from_python, which yields the engine's Value; arguments with a fixed type are converted by
// pybind11 itself. Label functions that could consult a feature set are called without one, so
// they work from the names alone.
LUMORA_PY_MODULE("components.translator.literal_tokens", m) {
  // A node crosses as the expression dictionary of the feature model; any other value is
  // a plain value.
  m.def(
      "display_literal_token",
      [](py::handle node, lumora::shared::LanguageEnum language, bool lowercase_identifiers) {
        const pycompat::Value v = from_python(node);
        // The dictionary test picks the overload: the number 5 is formatted as a plain value,
        // while a dictionary is always read as an expression node and so cannot stand for a
        // literal itself.
        if (!v.is_dict()) return tr::display_literal_token(v, language, lowercase_identifiers);
        // The object returned by json_to_expr is a temporary that lives until the end of this full
        // expression, which covers the call using it.
        return tr::display_literal_token(*lumora::datamodel::json_to_expr(v), language,
                                         lowercase_identifiers);
      },
      py::arg("node"), py::arg("language"), py::kw_only(),
      py::arg("lowercase_identifiers") = false);
  m.def(
      "format_double_omrel",
      [](py::handle value) { return tr::format_double_omrel(from_python(value)); },
      py::arg("value"));
  m.def("normalize_scientific_exponent_omrel", &tr::normalize_scientific_exponent_omrel,
        py::arg("text"));
  m.def(
      "date_literal_payload_for_omrel",
      [](py::handle value) { return tr::date_literal_payload_for_omrel(from_python(value)); },
      py::arg("value"));
  m.def(
      "interval_literal_payload_for_omrel",
      [](py::handle value) { return tr::interval_literal_payload_for_omrel(from_python(value)); },
      py::arg("value"));
  m.def(
      "interval_with_clause_literal",
      [](py::handle value) { return tr::interval_with_clause_literal(from_python(value)); },
      py::arg("value"));
  // The type and the source expression must be strings; only actual_value may be of any type.
  // Python knows the last parameter as source_expression, not by its C++ name.
  m.def(
      "format_metaprogramming_literal_replacement",
      [](const std::string& actual_type, py::handle actual_value, const std::string& source) {
        return tr::format_metaprogramming_literal_replacement(actual_type,
                                                              from_python(actual_value), source);
      },
      py::arg("actual_type"), py::arg("actual_value"), py::arg("source_expression"));
  m.def("try_preserve_source_typed_literal", &tr::try_preserve_source_typed_literal,
        py::arg("source_expression"));
}

LUMORA_PY_MODULE("components.translator.feature_labels", m) {
  m.def("is_unnamed_feature_name", &tr::is_unnamed_feature_name, py::arg("name"));
  m.def(
      "nested_query_reference_label",
      [](const std::optional<std::string>& reference) {
        // None stays an absent reference, while an empty string is passed on as a present one. The
        // view points into the lambda's argument, which outlives the call. The explicit optional
        // type gives both branches of the conditional a common type.
        return tr::nested_query_reference_label(
            reference ? std::optional<std::string_view>(*reference) : std::nullopt);
      },
      py::arg("reference"));
  // Without a feature set (the feature set is no plain value).
  m.def(
      "feature_label", [](const std::string& name) { return tr::feature_label(name, nullptr); },
      py::arg("name"));
  m.def(
      "readable_feature_names",
      [](const std::vector<std::string>& names) {
        // The null feature set matches feature_label above, so the single-name and list forms work
        // under the same conditions.
        return tr::readable_feature_names(names, nullptr);
      },
      py::arg("feature_names"));
  m.attr("_UNNAMED_INTERMEDIARY_LABEL") = std::string(tr::kUnnamedIntermediaryLabel);
}

LUMORA_PY_MODULE("components.translator.sources", m) {
  m.def("raise_bind_columns_unsupported_source", &tr::raise_bind_columns_unsupported_source,
        py::arg("source_type"));
  m.def("raise_sources_at_least_one_required", &tr::raise_sources_at_least_one_required);
  m.attr("_SOURCES_AT_LEAST_ONE_MESSAGE") = std::string(tr::kSourcesAtLeastOneMessage);
}

// Registers the module with a docstring and no body, so importing it succeeds but it gets no
// functions from here.
LUMORA_PY_MODULE_DOC(
    "components.translator.tplexpr",
    "Template expression helpers; their callables take engine objects and stay in C++.");
