// Python surface of the data-model helpers whose arguments and results are plain values:
// function availability, display order, dialect type names and type templates.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "lumora/_engine/datamodel/functions/availability.hpp"
#include "lumora/_engine/datamodel/functions/ordering.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/datamodel/types/definitions.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
namespace dm = lumora::datamodel;
using lumora::shared::BackendEnum;
using lumora::shared::FunctionCategoryEnum;
using lumora::shared::FunctionSubcategoryEnum;
using lumora::shared::LanguageEnum;
using lumora::shared::SqlEmitter;

namespace {

// A raw allow or deny list: None, or items that are LanguageEnum members or texts.
dm::DialectTokens tokens_from(const py::object& tokens) {
  dm::DialectTokens out;
  if (tokens.is_none()) return out;
  for (py::handle item : tokens) {
    py::object cls = lumora::py::python_enum_class_if_made(typeid(LanguageEnum));
    if (cls && py::isinstance(item, cls)) {
      out.emplace_back(item.cast<LanguageEnum>());
    } else if (py::isinstance<py::str>(item)) {
      out.emplace_back(item.cast<std::string>());
    } else {
      throw py::type_error("dialect tokens must be LanguageEnum members or str");
    }
  }
  return out;
}

}  // namespace

LUMORA_PY_MODULE("datamodel.functions.availability", m) {
  m.def(
      "normalize_dialect_token",
      [](const py::object& token) {
        return dm::normalize_dialect_token(tokens_from(py::make_tuple(token)).front());
      },
      py::arg("token"));
  m.def(
      "normalize_availability_list",
      [](const py::object& t) { return dm::normalize_availability_list(tokens_from(t)); },
      py::arg("tokens"));
  m.def(
      "dialect_tokens", [](const py::object& t) { return dm::dialect_tokens(tokens_from(t)); },
      py::arg("tokens"));
  m.def(
      "expand_to_harness_labels",
      [](const py::object& t) { return dm::expand_to_harness_labels(tokens_from(t)); },
      py::arg("tokens"));
  m.def("language_to_base_dialect", &dm::language_to_base_dialect, py::arg("language"));
  m.def(
      "is_available_for_language",
      [](const py::object& allow, const py::object& deny, LanguageEnum language) {
        return dm::is_available_for_language(tokens_from(allow), tokens_from(deny), language);
      },
      py::arg("allowlist"), py::arg("denylist"), py::arg("language"));
  m.def(
      "not_available_message",
      [](const py::object& names, std::optional<LanguageEnum> language,
         std::optional<SqlEmitter> emitter, const py::object& allow, const py::object& deny) {
        if (py::isinstance<py::str>(names)) {
          return dm::not_available_message(names.cast<std::string>(), language, emitter,
                                           tokens_from(allow), tokens_from(deny));
        }
        std::vector<std::string> list;
        for (py::handle n : names) list.push_back(n.cast<std::string>());
        return dm::not_available_message(list, language, emitter, tokens_from(allow),
                                         tokens_from(deny));
      },
      py::arg("function_names"), py::kw_only(), py::arg("language") = py::none(),
      py::arg("emitter") = py::none(), py::arg("allowlist") = py::none(),
      py::arg("denylist") = py::none());
  m.def("dialect_as_str", &dm::dialect_as_str, py::arg("dialect"));
  m.def("backend_harness_label", &dm::backend_harness_label, py::arg("backend"));
  m.def(
      "is_availability_restricted",
      [](const py::object& allow, const py::object& deny) {
        return dm::is_availability_restricted(tokens_from(allow), tokens_from(deny));
      },
      py::arg("allowlist"), py::arg("denylist"));
  m.def(
      "doc_backend_availability",
      [](const py::object& allow, const py::object& deny) {
        py::dict out;
        for (const auto& [key, ok] :
             dm::doc_backend_availability(tokens_from(allow), tokens_from(deny)))
          out[py::str(key)] = ok;
        return out;
      },
      py::arg("allowlist"), py::arg("denylist"));
  m.def(
      "availability_display_text",
      [](const py::object& allow, const py::object& deny) {
        return dm::availability_display_text(tokens_from(allow), tokens_from(deny));
      },
      py::arg("allowlist"), py::arg("denylist"));
  m.def(
      "availability_index_suffix",
      [](const py::object& allow, const py::object& deny) {
        return dm::availability_index_suffix(tokens_from(allow), tokens_from(deny));
      },
      py::arg("allowlist"), py::arg("denylist"));
}

LUMORA_PY_MODULE("datamodel.functions.ordering", m) {
  m.def("get_display_order", &dm::get_display_order);
  m.def("subcategory_display_title", &dm::subcategory_display_title, py::arg("category"));
  m.def("get_category_display_order", &dm::get_category_display_order, py::arg("category"));
  m.def("get_member_display_order", &dm::get_member_display_order, py::arg("member"));
  m.def("get_subcategory_display_order", &dm::get_subcategory_display_order, py::arg("category"),
        py::arg("subcategory"));
}

LUMORA_PY_MODULE("datamodel.functions.registry", m) {
  m.def("function_modules", [] {
    std::vector<std::string> out;
    for (std::string_view p : dm::function_modules()) out.emplace_back(p);
    return out;
  });
  m.def("initialize_global_registry", [] {
    dm::RegistryStats s = dm::initialize_global_registry();
    py::dict out;
    out["function_count"] = s.function_count;
    out["module_count"] = s.module_count;
    return out;
  });
}

LUMORA_PY_MODULE("datamodel.types.definitions", m) {
  py::dict mappings;
  for (const auto& [language, names] : dm::type_mappings()) {
    py::dict inner;
    for (const auto& [name, spelled] : names) inner[py::str(name)] = spelled;
    mappings[py::str(std::string(lumora::shared::enum_name(language)))] = inner;
  }
  m.attr("type_mappings") = mappings;
  py::dict templates;
  for (const dm::TypeTemplate& t : dm::type_templates())
    templates[py::str(std::string(t.key))] = std::string(t.text);
  m.attr("type_templates") = templates;
}

LUMORA_PY_MODULE("datamodel.types.Type", m) {
  // Types cross into Python as their query-language text.
  m.def(
      "normalize_type_text",
      [](const std::string& text) {
        return dm::deserialize_type(text)->serialize(LanguageEnum::OMREL);
      },
      py::arg("text"));
  m.def(
      "serialize_type_text",
      [](const std::string& text, LanguageEnum language) {
        return dm::deserialize_type(text)->serialize(language);
      },
      py::arg("text"), py::arg("language"));
}
