// Python surface of the feature model, the location helpers and the translator
// utilities, in plain values: features and expressions travel as their dictionaries.

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
namespace dm = lumora::datamodel;
namespace tr = lumora::translator;
using lumora::shared::DataTypeEnum;
using lumora::shared::LanguageEnum;

namespace {

pycompat::Value value_of(py::handle object) { return lumora::py::from_python(object); }

}  // namespace

LUMORA_PY_MODULE("datamodel.expr_and_features.classes", m) {
  m.def("standardize_identifier", &dm::standardize_identifier, py::arg("name"));
  m.def("is_absolute_feature_name", &dm::is_absolute_feature_name, py::arg("name"));
  m.def("strip_local_prefix", &dm::strip_local_prefix, py::arg("name"));
  m.def("feature_name_namespace", &dm::feature_name_namespace, py::arg("name"));
  m.def("new_feature_id", &dm::new_feature_id);
  m.def("get_decimal_params_from_value", &dm::get_decimal_params_from_value, py::arg("value"));
  m.def("model_fields", [] {
    std::vector<std::string> out(dm::Feature::model_fields().begin(),
                                 dm::Feature::model_fields().end());
    return out;
  });
  // The feature dictionary of the fields given by name (parameters as expression
  // dictionaries), or the model's error.
  m.def("create_feature_or_raise", [](const py::kwargs& fields) {
    return lumora::py::to_python(
        dm::feature_to_dict(dm::create_feature_or_raise_from_dict(value_of(fields))));
  });
  m.def(
      "feature_names_to_expr",
      [](const std::vector<std::string>& names) {
        return lumora::py::to_python(dm::expr_to_json(dm::feature_names_to_expr(names)));
      },
      py::arg("names"));
  m.def(
      "expr_to_feature_names",
      [](const py::object& expr) {
        return dm::expr_to_feature_names(dm::json_to_expr(value_of(expr)));
      },
      py::arg("expr"));
}

LUMORA_PY_MODULE("datamodel.misc.models", m) {
  m.def(
      "position_info_to_locations",
      [](const py::object& position_info) {
        return lumora::py::to_python(
            dm::locations_to_value(dm::position_info_to_locations(value_of(position_info))));
      },
      py::arg("position_info"));
}

LUMORA_PY_MODULE("datamodel.misc.QueryAttributes", m) {
  m.def(
      "query_attributes_for_select",
      [](const std::vector<std::string>& names) {
        return lumora::py::to_python(dm::query_attributes_for_select(names).to_dict());
      },
      py::arg("select"));
}

LUMORA_PY_MODULE("components.translator.utils", m) {
  m.attr("_DEBUG_IDENTIFIER_SUFFIX") = std::string(tr::kDebugIdentifierSuffix);
  m.attr("_DEBUG_IDENTIFIER_SUFFIX_ENABLED") = tr::kDebugIdentifierSuffixEnabled;
  m.def("omrel_identifier_to_flexible_sql", &tr::omrel_identifier_to_flexible_sql, py::arg("name"),
        py::arg("language"));
  m.def("omrel_identifier_to_flexible_sql_wo_quotes",
        &tr::omrel_identifier_to_flexible_sql_wo_quotes, py::arg("name"), py::arg("language"));
  m.def("omrel_identifier_to_clean_sql", &tr::omrel_identifier_to_clean_sql, py::arg("name"),
        py::arg("language"));
  m.def("clean_identifier", &tr::clean_identifier, py::arg("name"));
  auto writer = [](bool clean) {
    return [clean](LanguageEnum language) {
      tr::IdentifierWriter w(language, clean);
      return py::cpp_function([w](const py::args& parts, const py::kwargs& kwargs) {
        std::string joined;
        for (py::handle p : parts) joined += p.cast<std::string>();
        tr::WrapperFunction wrapper;
        if (kwargs.contains("wrapper_function") && !kwargs["wrapper_function"].is_none()) {
          py::object fn = kwargs["wrapper_function"];
          wrapper = [fn](std::string_view s) { return fn(std::string(s)).cast<std::string>(); };
        }
        return w(joined, wrapper);
      });
    };
  };
  m.def("wi_sql_factory", writer(false), py::arg("language"));
  m.def("wi_sql_clean_factory", writer(true), py::arg("language"));
  m.def("sql_literal_string", &tr::sql_literal_string, py::arg("value"), py::arg("language"));
  m.def(
      "sql_literal",
      [](const py::object& value, const std::string& dialect_type, LanguageEnum language) {
        return tr::sql_literal(value_of(value), dialect_type, language);
      },
      py::arg("value"), py::arg("dialect_type"), py::arg("language"));
  m.def("indent", &tr::indent, py::arg("text"), py::arg("level") = 1);
  m.def("strip_leading_agg_or_wf_prefix", &tr::strip_leading_agg_or_wf_prefix,
        py::arg("function_name"));
  m.def(
      "generate_signatures",
      [](const std::vector<std::vector<DataTypeEnum>>& alternatives, const py::object& constraint) {
        tr::SignatureConstraint keep;
        if (!constraint.is_none()) {
          keep = [constraint](const std::vector<DataTypeEnum>& inputs, DataTypeEnum output) {
            return constraint(py::tuple(py::cast(inputs)), py::cast(output)).cast<bool>();
          };
        }
        py::dict out;
        for (const auto& [key, value] : tr::generate_signatures(alternatives, keep)) {
          py::tuple k(key.size());
          for (std::size_t i = 0; i < key.size(); ++i) k[i] = py::cast(key[i]);
          out[k] = lumora::py::to_python(value);
        }
        return out;
      },
      py::arg("alternatives"), py::kw_only(), py::arg("constraint") = py::none());
  m.def(
      "extract_feature_patterns_in_sql",
      [](const std::string& sql) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const tr::FeaturePattern& p : tr::extract_feature_patterns_in_sql(sql))
          out.emplace_back(p.feature_name, p.text);
        return out;
      },
      py::arg("sql"));
  m.def(
      "replace_feature_patterns_in_sql",
      [](const std::string& sql, const py::dict& feature_values) {
        std::vector<std::pair<std::string, std::string>> values;
        for (auto item : feature_values)
          values.emplace_back(item.first.cast<std::string>(), item.second.cast<std::string>());
        return tr::replace_feature_patterns_in_sql(sql, values);
      },
      py::arg("sql"), py::kw_only(), py::arg("feature_values"));
}
