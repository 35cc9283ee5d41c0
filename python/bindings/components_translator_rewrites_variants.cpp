// Python surface of the variant expansion: the text helpers whose arguments and results
// are plain values (hashes, node names, parameter names, array texts).

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "module_registry.hpp"

namespace py = pybind11;
namespace rw = lumora::translator::rewrites;

LUMORA_PY_MODULE("components.translator.rewrites.rewrite_variants", m) {
  m.def(
      "hash_str", [](const std::string& s) { return rw::hash_str(s); }, py::arg("string"));
  m.def(
      "sanitize_replacement_name",
      [](const std::string& s) { return rw::sanitize_replacement_name(s); },
      py::arg("replacement_name"));
  m.def(
      "create_unique_node_name",
      [](const std::string& base, const std::map<std::string, std::string>& replacements) {
        return rw::create_unique_node_name(base,
                                           rw::Context(replacements.begin(), replacements.end()));
      },
      py::arg("base_name"), py::arg("replacements"));
  m.def(
      "_generate_new_feature_name",
      [](const std::string& name, const std::string& id) {
        return rw::_generate_new_feature_name(name, id);
      },
      py::arg("feature_name"), py::arg("rewrite_id"));
  m.def(
      "is_serialized_array", [](const std::string& s) { return rw::is_serialized_array(s); },
      py::arg("node"));
  m.def(
      "extract_string_from_json_list_of_one",
      [](const std::string& s) { return rw::extract_string_from_json_list_of_one(s); },
      py::arg("input_str"));
}
