// Python surface of the plain-value parts of namespace handling: transaction flattening,
// the namespace checks, duplicate definitions and the registry name of a reference.
// Namespace contexts travel as (use, create_in, from) with (namespace, alias) pairs.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "lumora/_engine/components/translator/translation/namespaces.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
namespace t = lumora::translator;
using pycompat::Value;

namespace {

using Pairs = std::vector<std::pair<std::string, std::optional<std::string>>>;

t::NamespaceContext context_of(const Pairs& use, const std::optional<std::string>& create_in,
                               const Pairs& from) {
  return t::create_namespace_context_from_antlr(use, create_in, from);
}

}  // namespace

LUMORA_PY_MODULE("components.translator.namespaces", m) {
  m.def("flatten_multistatement", &t::NamespaceResolver::flatten_multistatement,
        py::arg("statements"));
  m.def("validate_no_duplicate_feature_definitions", &t::validate_no_duplicate_feature_definitions,
        py::arg("antlr_features"));
  m.def(
      "registry_feature_name_if_referenced",
      [](const std::string& name, const Pairs& use, const std::optional<std::string>& create_in,
         const Pairs& from) {
        return t::registry_feature_name_if_referenced(name, context_of(use, create_in, from));
      },
      py::arg("feature_name"), py::arg("ns_use"), py::arg("ns_create_in"), py::arg("ns_from"));
  m.def(
      "validate_namespace_context",
      [](const Pairs& use, const std::optional<std::string>& create_in, const Pairs& from) {
        const t::NamespaceContext ctx = context_of(use, create_in, from);
        ctx.validate_single_unnamed();
        ctx.validate_namespace_names();
      },
      py::arg("ns_use"), py::arg("ns_create_in"), py::arg("ns_from"));
}
