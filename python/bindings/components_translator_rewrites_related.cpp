// Python surface of the RELATED rewrites' plain-value parts: the shared RELATED errors and
// the names of the batchable functions.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/rewrites/related.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
namespace rw = lumora::translator::rewrites;

LUMORA_PY_MODULE("components.translator.rewrites.rewrite_related", m) {
  m.attr("_RELATED_MULTIPLE_BIND_TO_MESSAGE") = std::string(rw::kRelatedMultipleBindToMessage);
  // Without a feature set the errors carry no feature extensions; the location is kept.
  m.def(
      "raise_related_multiple_bind_to",
      [](py::handle location) {
        rw::raise_related_multiple_bind_to(std::nullopt, nullptr,
                                           lumora::py::from_python(location));
      },
      py::arg("location") = py::none());
  m.def(
      "raise_related_feature_not_found",
      [](const std::string& check_feature_name, const std::string& base_value) {
        rw::raise_related_feature_not_found(check_feature_name, base_value);
      },
      py::arg("check_feature_name"), py::arg("base_value"));
}

LUMORA_PY_MODULE("components.translator.rewrites.rewrite_features_related_batch", m) {
  m.attr("_BATCHABLE_RELATED_FUNCTIONS") = py::tuple(py::cast(std::vector<std::string>(
      rw::kBatchableRelatedFunctions.begin(), rw::kBatchableRelatedFunctions.end())));
}
